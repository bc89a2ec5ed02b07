import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PendingLayout, WidgetGesture, kPendingLayoutMs } from "../src/widgets/dragGesture";
import {
  anchorOfRect,
  anchorOffsets,
  clampAnchor,
  rectOfAnchor,
  resizedSize,
  widthWhileScaling,
} from "../src/widgets/layout";
import type { Anchor } from "../src/store/types";

const viewport = { width: 1000, height: 800 };
const size = { width: 200, height: 100 };

describe("widget layout", () => {
  it.each([
    // [centre x, centre y] of a 200x100 widget → corner and offsets
    [150, 100, { corner: "tl", dx: 50, dy: 50 }],
    [850, 100, { corner: "tr", dx: 50, dy: 50 }],
    [150, 700, { corner: "bl", dx: 50, dy: 50 }],
    [850, 700, { corner: "br", dx: 50, dy: 50 }],
    [600.4, 420.6, { corner: "br", dx: 300, dy: 329 }],
  ])("a widget centred at (%s, %s) anchors to %o", (cx, cy, anchor) => {
    const rect = { left: cx - 100, top: cy - 50, ...size };
    expect(anchorOfRect(rect, viewport)).toEqual(anchor);
  });

  it("draws anchors inside the window: negative or huge offsets are clamped", () => {
    expect(anchorOffsets({ corner: "br", dx: -5, dy: 7 })).toEqual({ right: 0, bottom: 7 });
    expect(clampAnchor({ corner: "tl", dx: 1e9, dy: -1e9 }, size, viewport)).toEqual({
      corner: "tl",
      dx: 800,
      dy: 0,
    });
    // A widget larger than the window sits at its corner.
    expect(
      clampAnchor({ corner: "tr", dx: 40, dy: 40 }, { width: 2000, height: 900 }, viewport),
    ).toEqual({ corner: "tr", dx: 0, dy: 0 });
    expect(rectOfAnchor({ corner: "br", dx: 10, dy: 20 }, size, viewport)).toEqual({
      left: 790,
      top: 680,
      ...size,
    });
  });

  it("resizing clamps to 18..44 em and 20..70 % and rounds", () => {
    const start = { width: 27 * 14, height: 288 };
    expect(resizedSize(start, 10_000, 10_000, 14, 800)).toEqual({ widthEm: 44, maxHeightPct: 70 });
    expect(resizedSize(start, -10_000, -10_000, 14, 800)).toEqual({
      widthEm: 18,
      maxHeightPct: 20,
    });
    expect(resizedSize(start, 15, 12, 14, 800)).toEqual({ widthEm: 28.1, maxHeightPct: 38 });
    // An unknown font size counts as 14 px.
    expect(resizedSize(start, 0, 0, Number.NaN, 800).widthEm).toBe(27);
  });

  it.each([
    // [stored em, scale at hold, current scale, em drawn]
    [27, null, 1.6, 27],
    [27, 1, 1, 27],
    [27, 1, 1.5, 18],
    [20, 1.6, 0.8, 40],
    [30, 0.8, 1.2, 20],
    // Nonsense scales leave the stored width.
    [27, 0, 1.2, 27],
    [27, 1, 0, 27],
    [27, Number.NaN, 1, 27],
  ])("%s em held at scale %s and drawn at %s is %s em", (em, start, current, drawn) => {
    const width = widthWhileScaling(em, start, current);
    expect(width).toBeCloseTo(drawn, 9);
    // The pixel width (em × 14 px × scale) is the one the hold began with.
    if (start && current) expect(width * 14 * current).toBeCloseTo(em * 14 * start, 6);
  });
});

describe("widget gestures", () => {
  const start = { left: 100, top: 100, ...size };

  it("a move follows the pointer inside the window and ends with the nearest corner", () => {
    const g = new WidgetGesture("move", 150, 120, start, viewport, 14);
    expect(g.moveTo(5000, 5000)).toEqual({
      kind: "move",
      rect: { left: 800, top: 700, ...size },
    });
    g.moveTo(750, 620);
    expect(g.finish()).toEqual({ kind: "move", anchor: { corner: "br", dx: 100, dy: 100 } });
  });

  it("a gesture without movement changes nothing", () => {
    const g = new WidgetGesture("move", 150, 120, start, viewport, 14);
    g.moveTo(150, 120);
    expect(g.finish()).toBeNull();
  });

  it("a resize reports the clamped size and the anchor of the new rectangle", () => {
    const g = new WidgetGesture("resize", 300, 200, start, viewport, 14, {
      widthEm: 200 / 14,
      maxHeightPct: 30,
    });
    const frame = g.moveTo(2000, 200);
    expect(frame.kind === "resize" && frame.size.widthEm).toBe(44);
    const result = g.finish();
    expect(result?.kind).toBe("resize");
    expect(result && result.kind === "resize" && result.size).toEqual({
      widthEm: 44,
      maxHeightPct: 20,
    });
  });
});

describe("pending layout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows the new anchor until the settings have it, at most 1500 ms", () => {
    const stored: Anchor = { corner: "tl", dx: 16, dy: 16 };
    const moved: Anchor = { corner: "br", dx: 30, dy: 40 };
    const pending = new PendingLayout();
    pending.hold({ anchor: moved, size: null });
    expect(pending.anchor(stored)).toEqual(moved);
    vi.advanceTimersByTime(kPendingLayoutMs - 1);
    expect(pending.anchor(stored)).toEqual(moved);
    vi.advanceTimersByTime(1);
    expect(pending.anchor(stored)).toEqual(stored);
  });
});
