// The behaviour every HUD slider shares. While a slider is in use it shows
// its working value and sends at most one value per 120 ms (the first change
// at once); letting go sends the final value, which the slider keeps showing
// for 1500 ms, or until the store reports the same value, so that it does not
// jump back while tirnApp's settings answer is on its way.

import { signal } from "@preact/signals";

/** At most one send per this interval while the slider moves. */
export const kSliderSendIntervalMs = 120;
/** How long a committed value is shown while the store catches up. */
export const kSliderHoldMs = 1500;

interface SliderState {
  /** The value under the user's hand; null when the slider is not in use. */
  working: number | null;
  /** The committed value being held; null when none is. */
  held: number | null;
}

export class SliderModel {
  private readonly state = signal<SliderState>({ working: null, held: null });
  private lastSentAt = Number.NEGATIVE_INFINITY;
  /** The last value sent during the current gesture, to send no duplicate at its end. */
  private sentInGesture: number | null = null;
  private trailing: ReturnType<typeof setTimeout> | null = null;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly send: (value: number) => void,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** The value to draw, given the value the store holds. */
  displayed(storeValue: number): number {
    const { working, held } = this.state.value;
    if (working !== null) return working;
    if (held !== null && held !== storeValue) return held;
    return storeValue;
  }

  get inUse(): boolean {
    return this.state.peek().working !== null;
  }

  /** The user moved the slider to `value`. */
  change(value: number): void {
    this.state.value = { working: value, held: this.state.peek().held };
    const wait = this.lastSentAt + kSliderSendIntervalMs - this.now();
    if (wait <= 0) {
      this.sendNow(value);
    } else if (this.trailing === null) {
      // The latest value goes out once the interval has passed.
      this.trailing = setTimeout(() => {
        this.trailing = null;
        const working = this.state.peek().working;
        if (working !== null && working !== this.sentInGesture) this.sendNow(working);
      }, wait);
    }
  }

  /** The user let go (pointer up or cancel, key up, blur): send the final value. */
  commit(): void {
    const working = this.state.peek().working;
    if (working === null) return;
    this.clearTrailing();
    if (working !== this.sentInGesture) this.send(working);
    this.endGesture();
    this.hold(working);
  }

  /** Sets a value at once (a reset button) and holds it like a commit. */
  set(value: number): void {
    this.clearTrailing();
    this.send(value);
    this.endGesture();
    this.hold(value);
  }

  dispose(): void {
    this.clearTrailing();
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }

  private sendNow(value: number): void {
    this.lastSentAt = this.now();
    this.sentInGesture = value;
    this.send(value);
  }

  private endGesture(): void {
    this.sentInGesture = null;
    this.lastSentAt = Number.NEGATIVE_INFINITY;
  }

  private hold(value: number): void {
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.state.value = { working: null, held: value };
    this.holdTimer = setTimeout(() => {
      this.holdTimer = null;
      this.state.value = { ...this.state.peek(), held: null };
    }, kSliderHoldMs);
  }

  private clearTrailing(): void {
    if (this.trailing !== null) clearTimeout(this.trailing);
    this.trailing = null;
  }
}
