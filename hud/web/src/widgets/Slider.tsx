// A range slider with the shared send-and-hold behaviour of SliderModel and
// the value shown beside it as a percentage.

import { useEffect, useMemo, useRef } from "preact/hooks";
import { SliderModel } from "./sliderModel";

export interface SliderProps {
  /** The accessible name. */
  ariaLabel: string;
  /** A short visible label before the track; none when absent. */
  label?: string;
  /** The store's value. */
  value: number;
  /** Sends a value (at most every 120 ms while moving, then the final one). */
  onSend: (value: number) => void;
  min?: number;
  max?: number;
  disabled?: boolean;
  id?: string;
  class?: string;
  /** A reset button that sets this value; shown while the value differs. */
  reset?: { to: number; label: string };
  /** Told when the user takes hold of the slider (true) and lets go (false). */
  onHeld?: (held: boolean) => void;
}

/** Keeps one model per mounted slider; `onSend` may change between renders. */
export function useSliderModel(onSend: (value: number) => void): SliderModel {
  const sendRef = useRef(onSend);
  sendRef.current = onSend;
  const model = useMemo(() => new SliderModel((v) => sendRef.current(v)), []);
  useEffect(() => () => model.dispose(), [model]);
  return model;
}

export function Slider(props: SliderProps) {
  const { min = 0, max = 100 } = props;
  const model = useSliderModel(props.onSend);
  const heldRef = useRef(props.onHeld);
  heldRef.current = props.onHeld;
  // A slider removed while held (the panel closed) lets go too.
  useEffect(
    () => () => {
      if (model.inUse) heldRef.current?.(false);
    },
    [model],
  );
  const shown = model.displayed(props.value);
  const change = (value: number) => {
    const taken = !model.inUse;
    model.change(value);
    if (taken) heldRef.current?.(true);
  };
  const commit = () => {
    const wasHeld = model.inUse;
    model.commit();
    if (wasHeld) heldRef.current?.(false);
  };
  return (
    <div class={`hud-slider ${props.class ?? ""}`} data-disabled={props.disabled ? "1" : "0"}>
      {props.label !== undefined && <span class="hud-slider-label">{props.label}</span>}
      <input
        id={props.id}
        type="range"
        min={min}
        max={max}
        step={1}
        value={shown}
        disabled={props.disabled}
        aria-label={props.ariaLabel}
        aria-valuetext={`${shown}%`}
        onInput={(e) => change(Number((e.currentTarget as HTMLInputElement).value))}
        onPointerUp={commit}
        onPointerCancel={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <output class="hud-slider-value" aria-hidden="true">{`${shown}%`}</output>
      {props.reset && shown !== props.reset.to && (
        <button
          type="button"
          class="hud-chip-button"
          disabled={props.disabled}
          onClick={() => props.reset && model.set(props.reset.to)}
        >
          {props.reset.label}
        </button>
      )}
    </div>
  );
}
