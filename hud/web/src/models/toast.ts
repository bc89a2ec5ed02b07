// The current toast: a main text, an optional sub text and a sequence number
// that restarts its phases whenever a new toast replaces it.

import { signal, type ReadonlySignal } from "@preact/signals";
import type { TextKey } from "../runtime/catalogue";
import type { TextParams } from "../runtime/i18n";
import { TransientMessage } from "./transient";

/** A text to show: a catalogue key with parameters, or raw text. */
export type ToastText = { key: TextKey; params?: TextParams } | { raw: string };

export interface Toast {
  /** Content key the toast holds the gate with. */
  key: string;
  main: ToastText;
  sub: ToastText | null;
  seq: number;
}

export class ToastModel {
  private readonly state = signal<Toast | null>(null);
  private seq = 0;
  readonly phases = new TransientMessage();

  get current(): ReadonlySignal<Toast | null> {
    return this.state;
  }

  show(key: string, main: ToastText, sub: ToastText | null = null): void {
    this.seq += 1;
    this.state.value = { key, main, sub, seq: this.seq };
    this.phases.show(this.seq);
  }

  dispose(): void {
    this.phases.dispose();
  }
}
