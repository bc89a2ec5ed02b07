// A widget's grip, shown while the panel is open: its title, which is also
// the handle the widget is dragged by, the background and content opacity
// sliders, an optional extra slider and the widget's toggles.

import type { ComponentChildren } from "preact";
import { Slider } from "./Slider";

export interface GripSlider {
  label: string;
  ariaLabel: string;
  /** 0..100. */
  value: number;
  onSend: (value: number) => void;
  min?: number;
  max?: number;
  /** Told when the user takes hold of the slider and lets go. */
  onHeld?: (held: boolean) => void;
}

export interface WidgetGripProps {
  title: string;
  /** Visible labels and accessible names of the two opacity sliders. */
  background: GripSlider;
  content: GripSlider;
  /** An extra slider after the opacity sliders (the text widget's content size). */
  extra?: GripSlider;
  /** The widget's toggles (GripToggle). */
  children?: ComponentChildren;
}

export function WidgetGrip({ title, background, content, extra, children }: WidgetGripProps) {
  return (
    <div class="hud-grip">
      <div class="hud-grip-title">
        <span class="hud-grip-handle" aria-hidden="true">
          ⠿
        </span>
        <span>{title}</span>
        {children && <div class="hud-grip-toggles">{children}</div>}
      </div>
      <div class="hud-grip-sliders">
        {[background, content, ...(extra ? [extra] : [])].map((s) => (
          <Slider
            key={s.ariaLabel}
            label={s.label}
            ariaLabel={s.ariaLabel}
            value={s.value}
            min={s.min}
            max={s.max}
            onSend={s.onSend}
            onHeld={s.onHeld}
          />
        ))}
      </div>
    </div>
  );
}

export interface GripToggleProps {
  label: string;
  tooltip: string;
  pressed: boolean;
  onToggle: () => void;
}

/** A two-state button of a grip ("Names", "Pin"). */
export function GripToggle({ label, tooltip, pressed, onToggle }: GripToggleProps) {
  return (
    <button
      type="button"
      class="hud-toggle"
      aria-pressed={pressed}
      title={tooltip}
      onClick={onToggle}
    >
      {label}
    </button>
  );
}

/** An opacity (0..1) as the grip's percentage. */
export function opacityPercent(opacity: number): number {
  return Math.round(Math.min(1, Math.max(0, opacity)) * 100);
}
