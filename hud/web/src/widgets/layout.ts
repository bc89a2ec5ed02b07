// Where a widget sits: its anchor (a window corner and the distances from
// that corner's two edges) turned into a position, kept inside the window,
// and recomputed from a rectangle after the user moved or resized it.

import type { Anchor, Corner } from "../store/types";

export interface Size {
  width: number;
  height: number;
}

/** A widget's rectangle in CSS pixels of the window. */
export interface WidgetRect extends Size {
  left: number;
  top: number;
}

/** CSS offsets for an anchor: two of left/right/top/bottom, never negative. */
export function anchorOffsets(
  anchor: Anchor,
): Partial<Record<"left" | "right" | "top" | "bottom", number>> {
  const dx = Math.max(0, anchor.dx);
  const dy = Math.max(0, anchor.dy);
  const horizontal = anchor.corner[1] === "l" ? { left: dx } : { right: dx };
  const vertical = anchor.corner[0] === "t" ? { top: dy } : { bottom: dy };
  return { ...horizontal, ...vertical };
}

function within(value: number, max: number): number {
  return Math.min(Math.max(0, value), Math.max(0, max));
}

/** The anchor as drawn: offsets kept so that the measured widget stays inside the window. */
export function clampAnchor(anchor: Anchor, size: Size, viewport: Size): Anchor {
  return {
    corner: anchor.corner,
    dx: within(anchor.dx, viewport.width - size.width),
    dy: within(anchor.dy, viewport.height - size.height),
  };
}

/** The rectangle a (clamped) anchor gives a widget of `size`. */
export function rectOfAnchor(anchor: Anchor, size: Size, viewport: Size): WidgetRect {
  const a = clampAnchor(anchor, size, viewport);
  const left = a.corner[1] === "l" ? a.dx : viewport.width - size.width - a.dx;
  const top = a.corner[0] === "t" ? a.dy : viewport.height - size.height - a.dy;
  return { left, top, width: size.width, height: size.height };
}

/** Moves a rectangle (not resizing it) so that it stays inside the window. */
export function clampRect(rect: WidgetRect, viewport: Size): WidgetRect {
  return {
    ...rect,
    left: within(rect.left, viewport.width - rect.width),
    top: within(rect.top, viewport.height - rect.height),
  };
}

/**
 * The anchor of a rectangle: the window corner nearest to its centre, with
 * the rounded distances from that corner's edges, kept inside the window.
 */
export function anchorOfRect(rect: WidgetRect, viewport: Size): Anchor {
  const centreX = rect.left + rect.width / 2;
  const centreY = rect.top + rect.height / 2;
  const vertical = centreY < viewport.height / 2 ? "t" : "b";
  const horizontal = centreX < viewport.width / 2 ? "l" : "r";
  const dx = horizontal === "l" ? rect.left : viewport.width - rect.left - rect.width;
  const dy = vertical === "t" ? rect.top : viewport.height - rect.top - rect.height;
  return {
    corner: `${vertical}${horizontal}` as Corner,
    dx: within(Math.round(dx), viewport.width - rect.width),
    dy: within(Math.round(dy), viewport.height - rect.height),
  };
}

export const kMinWidthEm = 18;
export const kMaxWidthEm = 44;
export const kMinHeightPct = 20;
export const kMaxHeightPct = 70;
/** The font size assumed when the widget's own cannot be read. */
export const kFallbackFontPx = 14;

export interface TextSize {
  widthEm: number;
  maxHeightPct: number;
}

/** The size a resize gesture gives, from the start size and the pointer's travel. */
export function resizedSize(
  start: Size,
  dx: number,
  dy: number,
  fontPx: number,
  viewportHeight: number,
): TextSize {
  const font = fontPx > 0 && Number.isFinite(fontPx) ? fontPx : kFallbackFontPx;
  const widthEm = Math.min(kMaxWidthEm, Math.max(kMinWidthEm, (start.width + dx) / font));
  const pct = viewportHeight > 0 ? ((start.height + dy) / viewportHeight) * 100 : kMinHeightPct;
  return {
    widthEm: Math.round(widthEm * 10) / 10,
    maxHeightPct: Math.round(Math.min(kMaxHeightPct, Math.max(kMinHeightPct, pct))),
  };
}

export function sameAnchor(a: Anchor, b: Anchor): boolean {
  return a.corner === b.corner && a.dx === b.dx && a.dy === b.dy;
}

/**
 * The em width to draw while the content-size slider is held: scaled by the
 * font scale the drag began at over the current one, so that the widget
 * keeps its pixel width while its text grows or shrinks. Outside a drag
 * (`startScale` null) the stored width.
 */
export function widthWhileScaling(
  widthEm: number,
  startScale: number | null,
  currentScale: number,
): number {
  if (startScale === null || !(startScale > 0) || !(currentScale > 0)) return widthEm;
  return (widthEm * startScale) / currentScale;
}
