// The surface every HUD widget is drawn on: placed by its anchor, kept inside
// the window, with the theme's primary colour at the background opacity and
// the content at the content opacity. While the panel is open its grip moves
// it and, for a resizable widget, a corner handle resizes it.

import "../styles/widgets.css";
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { PrefsPatch } from "../runtime/actions";
import type { Anchor } from "../store/types";
import { PendingLayout, WidgetGesture, type GestureFrame, type GestureKind } from "./dragGesture";
import {
  anchorOffsets,
  clampAnchor,
  kFallbackFontPx,
  type Size,
  type TextSize,
  type WidgetRect,
} from "./layout";

export type WidgetName = "voice" | "text";

export interface WidgetSurfaceProps {
  /** The layout key: which anchor of `settings.layout` this widget uses. */
  name: WidgetName;
  id?: string;
  anchor: Anchor;
  /** 0..1, from `settings.opacity`. */
  bgOpacity: number;
  fgOpacity: number;
  /** The widget's panel form: the grip and the resize handle work. */
  interactive: boolean;
  /**
   * Built, laid out and placed, but not drawn and out of reach of pointer,
   * keyboard and screen reader: a panel form waits like this for the panel
   * to open, which then only has to show it.
   */
  hidden?: boolean;
  /** Sends "action.prefs". */
  onPrefs: (patch: PrefsPatch) => void;
  /** The widget's grip (title bar); drawn only while interactive. */
  grip?: ComponentChildren;
  /** Resizable widgets give their stored size (em width, % of window height). */
  size?: TextSize;
  /** Accessible name of the resize handle. */
  resizeLabel?: string;
  class?: string;
  children?: ComponentChildren;
}

/** Elements a pointer down on the grip leaves alone. */
const kNotAHandle = "button, input, select, textarea, a, [role='slider']";

function viewportSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** The widget's measured size and the window's, following both. */
function useMeasure(ref: { current: HTMLElement | null }): { size: Size; viewport: Size } {
  const [measured, setMeasured] = useState({
    size: { width: 0, height: 0 },
    viewport: viewportSize(),
  });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => {
      const box = el.getBoundingClientRect();
      const size = { width: box.width, height: box.height };
      const viewport = viewportSize();
      setMeasured((m) =>
        m.size.width === size.width &&
        m.size.height === size.height &&
        m.viewport.width === viewport.width &&
        m.viewport.height === viewport.height
          ? m
          : { size, viewport },
      );
    };
    update();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(el);
    window.addEventListener("resize", update);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [ref]);
  return measured;
}

function fontPxOf(el: HTMLElement): number {
  const px = parseFloat(getComputedStyle(el).fontSize);
  return Number.isFinite(px) && px > 0 ? px : kFallbackFontPx;
}

interface GestureHandlers {
  frame: GestureFrame | null;
  begin: (kind: GestureKind, e: PointerEvent) => void;
  /** Ends a running gesture without sending anything. */
  cancel: () => void;
}

/** Runs move and resize gestures on the surface element. */
function useGesture(
  props: WidgetSurfaceProps,
  ref: { current: HTMLElement | null },
  pending: PendingLayout,
): GestureHandlers {
  const [frame, setFrame] = useState<GestureFrame | null>(null);
  const stopRef = useRef<(() => void) | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  useEffect(() => () => stopRef.current?.(), []);
  const cancel = useMemo(() => () => stopRef.current?.(), []);

  const begin = (kind: GestureKind, e: PointerEvent) => {
    const el = ref.current;
    const handle = e.currentTarget as HTMLElement | null;
    if (!el || !handle || e.button !== 0 || stopRef.current) return;
    e.preventDefault();
    const box = el.getBoundingClientRect();
    const rect: WidgetRect = { left: box.left, top: box.top, width: box.width, height: box.height };
    const p = propsRef.current;
    const gesture = new WidgetGesture(
      kind,
      e.clientX,
      e.clientY,
      rect,
      viewportSize(),
      fontPxOf(el),
      p.size,
    );
    const pointerId = e.pointerId;
    try {
      handle.setPointerCapture(pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the gesture still ends on up.
    }
    const stop = (finished: boolean) => {
      handle.removeEventListener("pointermove", onMove);
      handle.removeEventListener("pointerup", onUp);
      handle.removeEventListener("pointercancel", onUp);
      handle.removeEventListener("lostpointercapture", onLost);
      window.removeEventListener("blur", onBlur);
      stopRef.current = null;
      try {
        if (handle.hasPointerCapture(pointerId)) handle.releasePointerCapture(pointerId);
      } catch {
        // Nothing to release.
      }
      const result = finished ? gesture.finish() : null;
      setFrame(null);
      if (!result) return;
      const q = propsRef.current;
      if (result.kind === "move") {
        pending.hold({ anchor: result.anchor, size: null });
        q.onPrefs({ layout: { [q.name]: result.anchor } });
      } else {
        pending.hold({ anchor: result.anchor, size: result.size });
        q.onPrefs({ text: { ...result.size }, layout: { text: result.anchor } });
      }
    };
    const onMove = (ev: PointerEvent) => {
      if (ev.pointerId !== pointerId) return;
      // A move with no button pressed: the up happened where we could not see it.
      if (ev.buttons === 0) return stop(true);
      setFrame(gesture.moveTo(ev.clientX, ev.clientY));
    };
    const onUp = (ev: PointerEvent) => {
      if (ev.pointerId === pointerId) stop(ev.type === "pointerup" || ev.type === "pointercancel");
    };
    const onLost = () => stop(false);
    const onBlur = () => stop(false);
    handle.addEventListener("pointermove", onMove);
    handle.addEventListener("pointerup", onUp);
    handle.addEventListener("pointercancel", onUp);
    handle.addEventListener("lostpointercapture", onLost);
    window.addEventListener("blur", onBlur);
    stopRef.current = () => stop(false);
    setFrame(gesture.current);
  };
  return { frame, begin, cancel };
}

/** The position style: the live rectangle while dragging, else the clamped anchor. */
function positionStyle(
  frame: GestureFrame | null,
  anchor: Anchor,
  size: Size,
  viewport: Size,
): JSX.CSSProperties {
  if (frame) return { left: `${frame.rect.left}px`, top: `${frame.rect.top}px` };
  const offsets = anchorOffsets(clampAnchor(anchor, size, viewport));
  const style: Record<string, string> = {};
  for (const [side, px] of Object.entries(offsets)) style[side] = `${px}px`;
  return style;
}

function percent(opacity: number): string {
  return `${Math.round(Math.min(1, Math.max(0, opacity)) * 1000) / 10}%`;
}

export function WidgetSurface(props: WidgetSurfaceProps) {
  const ref = useRef<HTMLDivElement>(null);
  const pending = useMemo(() => new PendingLayout(), []);
  useEffect(() => () => pending.dispose(), [pending]);
  const { size, viewport } = useMeasure(ref);
  const { frame, begin, cancel } = useGesture(props, ref, pending);
  const hidden = props.hidden === true;
  // A gesture does not outlive the panel it was started in.
  useEffect(() => {
    if (hidden) cancel();
  }, [hidden, cancel]);

  const anchor = pending.anchor(props.anchor);
  const textSize = props.size
    ? frame?.kind === "resize"
      ? frame.size
      : pending.size(props.size)
    : null;
  const style: JSX.CSSProperties = {
    ...positionStyle(frame, anchor, size, viewport),
    "--widget-bg": percent(props.bgOpacity),
    "--widget-border": percent(props.bgOpacity * 0.9),
    ...(textSize
      ? { width: `${textSize.widthEm}em`, "--widget-max-height": `${textSize.maxHeightPct}vh` }
      : {}),
  };
  const onGripDown = (e: PointerEvent) => {
    const target = e.target as Element | null;
    if (target?.closest(kNotAHandle)) return;
    begin("move", e);
  };
  return (
    <section
      ref={ref}
      id={props.id}
      class={`hud-widget ${props.class ?? ""}`}
      data-widget={props.name}
      data-corner={anchor.corner}
      data-dragging={frame ? frame.kind : undefined}
      data-interactive={props.interactive ? "1" : "0"}
      data-hidden={hidden ? "1" : undefined}
      aria-hidden={hidden ? "true" : undefined}
      inert={hidden}
      style={style}
    >
      {props.interactive && props.grip && (
        <div class="hud-widget-grip-area" onPointerDown={onGripDown}>
          {props.grip}
        </div>
      )}
      <div class="hud-widget-content" style={{ opacity: props.fgOpacity }}>
        {props.children}
      </div>
      {props.interactive && props.size && (
        <div
          class="hud-widget-resize"
          role="separator"
          aria-label={props.resizeLabel}
          title={props.resizeLabel}
          onPointerDown={(e) => begin("resize", e)}
        />
      )}
    </section>
  );
}
