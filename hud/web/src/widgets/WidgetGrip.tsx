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

/** The text lookup the opacity sliders need. */
type Lookup = (key: string, params?: Record<string, string | number>) => string;

/**
 * The background and content opacity sliders of a widget's grip: labelled
 * with the widget's title, showing the opacities (0..1) as percentages and
 * sending each as a fraction again.
 */
export function opacitySliders(
  t: Lookup,
  widget: string,
  opacity: { background: number; content: number },
  send: (which: "background" | "content", value: number) => void,
): Pick<WidgetGripProps, "background" | "content"> {
  return {
    background: {
      label: t("hud.opacityBackground"),
      ariaLabel: t("hud.opacityBackgroundAria", { widget }),
      value: opacityPercent(opacity.background),
      onSend: (v) => send("background", v / 100),
    },
    content: {
      label: t("hud.opacityContent"),
      ariaLabel: t("hud.opacityContentAria", { widget }),
      value: opacityPercent(opacity.content),
      onSend: (v) => send("content", v / 100),
    },
  };
}

/** An opacity (0..1) as the grip's percentage. */
export function opacityPercent(opacity: number): number {
  return Math.round(Math.min(1, Math.max(0, opacity)) * 100);
}
