// The bench's quit button needs two presses: the first arms it for a few
// seconds, only a second press while armed ends the process.

import { signal, type ReadonlySignal } from "@preact/signals";

/** How long an armed quit waits for the second press. */
export const kQuitArmMs = 5000;

export class QuitArming {
  private readonly state = signal(false);
  private timer: ReturnType<typeof setTimeout> | null = null;

  get armed(): ReadonlySignal<boolean> {
    return this.state;
  }

  /** Answers true when this press is the second one and the quit should run. */
  press(): boolean {
    if (this.state.peek()) {
      this.cancel();
      return true;
    }
    this.state.value = true;
    this.timer = setTimeout(() => this.cancel(), kQuitArmMs);
    return false;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.state.value = false;
  }
}
