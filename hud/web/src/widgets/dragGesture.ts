// One move or resize gesture of a widget, from pointer down to its end, and
// the layout it leaves behind: shown at once and held until tirnApp's
// settings confirm it (or 1500 ms pass), so the widget does not jump back.

import { signal } from "@preact/signals";
import type { Anchor } from "../store/types";
import {
  anchorOfRect,
  clampRect,
  resizedSize,
  sameAnchor,
  type Size,
  type TextSize,
  type WidgetRect,
} from "./layout";

export type GestureKind = "move" | "resize";

/** What the widget draws while the gesture runs. */
export type GestureFrame =
  { kind: "move"; rect: WidgetRect } | { kind: "resize"; rect: WidgetRect; size: TextSize };

/** What a finished gesture changes; null for a gesture without movement. */
export type GestureResult =
  { kind: "move"; anchor: Anchor } | { kind: "resize"; anchor: Anchor; size: TextSize } | null;

export class WidgetGesture {
  private frame: GestureFrame;
  private moved = false;

  constructor(
    readonly kind: GestureKind,
    private readonly startX: number,
    private readonly startY: number,
    private readonly start: WidgetRect,
    private readonly viewport: Size,
    private readonly fontPx: number,
    startSize: TextSize = { widthEm: start.width / fontPx, maxHeightPct: 0 },
  ) {
    this.frame = kind === "move" ? { kind, rect: start } : { kind, rect: start, size: startSize };
  }

  get current(): GestureFrame {
    return this.frame;
  }

  /** The pointer moved to (x, y); answers the frame to draw. */
  moveTo(x: number, y: number): GestureFrame {
    const dx = x - this.startX;
    const dy = y - this.startY;
    if (dx !== 0 || dy !== 0) this.moved = true;
    if (this.kind === "move") {
      const rect = clampRect(
        { ...this.start, left: this.start.left + dx, top: this.start.top + dy },
        this.viewport,
      );
      this.frame = { kind: "move", rect };
    } else {
      const size = resizedSize(this.start, dx, dy, this.fontPx, this.viewport.height);
      // The rectangle as drawn: the clamped, rounded size, not the pointer's
      // travel. The anchor saved at the end comes from it, so a drag past the
      // limits cannot leave the widget somewhere else once settings return.
      const width = size.widthEm * this.fontPx;
      const height = (size.maxHeightPct / 100) * this.viewport.height;
      const rect = clampRect({ ...this.start, width, height }, this.viewport);
      this.frame = { kind: "resize", rect, size };
    }
    return this.frame;
  }

  /** The gesture ended normally. */
  finish(): GestureResult {
    if (!this.moved) return null;
    const anchor = anchorOfRect(this.frame.rect, this.viewport);
    if (this.frame.kind === "move") return { kind: "move", anchor };
    return { kind: "resize", anchor, size: this.frame.size };
  }
}

/** How long a moved or resized layout is shown while the settings catch up. */
export const kPendingLayoutMs = 1500;

export interface PendingValue {
  anchor: Anchor;
  size: TextSize | null;
}

/** The layout a gesture left, held until the store confirms it or time runs out. */
export class PendingLayout {
  private readonly state = signal<PendingValue | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  get value(): PendingValue | null {
    return this.state.value;
  }

  hold(value: PendingValue): void {
    this.clearTimer();
    this.state.value = value;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.state.value = null;
    }, kPendingLayoutMs);
  }

  /** The anchor to draw: the pending one unless the store already has it. */
  anchor(stored: Anchor): Anchor {
    const pending = this.state.value;
    return pending && !sameAnchor(pending.anchor, stored) ? pending.anchor : stored;
  }

  /** The text size to draw, likewise. */
  size(stored: TextSize): TextSize {
    const pending = this.state.value?.size;
    if (!pending) return stored;
    const same = pending.widthEm === stored.widthEm && pending.maxHeightPct === stored.maxHeightPct;
    return same ? stored : pending;
  }

  dispose(): void {
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
