// A message shown for a while: "on" for 6 s, then "fading" for 0.3 s, then
// "off". The startup hint and the toasts use it.

import { signal, type ReadonlySignal } from "@preact/signals";

export type TransientPhase = "off" | "on" | "fading";

export const kTransientOnMs = 6000;
export const kTransientFadeMs = 300;

export class TransientMessage {
  private readonly state = signal<TransientPhase>("off");
  private restart: unknown = undefined;
  private timer: ReturnType<typeof setTimeout> | null = null;

  get phase(): ReadonlySignal<TransientPhase> {
    return this.state;
  }

  /** Shows the message again when `restart` differs from the last one asked for. */
  show(restart: unknown): void {
    if (Object.is(restart, this.restart)) return;
    this.restart = restart;
    this.state.value = "on";
    this.after(kTransientOnMs, () => this.fade());
  }

  /** The panel opened: an "on" message starts fading at once. */
  panelOpened(): void {
    if (this.state.peek() === "on") this.fade();
  }

  dispose(): void {
    this.clearTimer();
  }

  private fade(): void {
    this.state.value = "fading";
    this.after(kTransientFadeMs, () => {
      this.state.value = "off";
    });
  }

  private after(ms: number, run: () => void): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      run();
    }, ms);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
