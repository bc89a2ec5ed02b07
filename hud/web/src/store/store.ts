// The page store: one signal holding the whole state, replaced on every
// change. Views read slices through `select` (computed signals) and the
// runtime follows changes through `subscribe`.

import { computed, effect, signal, untracked, type ReadonlySignal } from "@preact/signals";
import { disconnectReset, initialState, reduceFrame, sessionReset } from "./reducer";
import type { PageState } from "./types";

export class PageStore {
  private readonly state = signal<PageState>(initialState());

  /** The state signal itself, for components that read it directly. */
  get signal(): ReadonlySignal<PageState> {
    return this.state;
  }

  get(): PageState {
    return this.state.peek();
  }

  /** Whole-state replacement. */
  replace(next: PageState): void {
    this.state.value = next;
  }

  select<T>(selector: (state: PageState) => T): ReadonlySignal<T> {
    return computed(() => selector(this.state.value));
  }

  /** Calls `listener` with every new state (not with the current one). */
  subscribe(listener: (state: PageState, previous: PageState) => void): () => void {
    let previous: PageState | null = null;
    return effect(() => {
      const now = this.state.value;
      const before = previous;
      previous = now;
      // Signals the listener reads must not become dependencies of this effect.
      if (before !== null) untracked(() => listener(now, before));
    });
  }

  /**
   * Applies one inbound frame. A malformed frame is logged and leaves the
   * state as it was; answers whether the state changed.
   */
  apply(frame: unknown): boolean {
    const outcome = reduceFrame(this.state.peek(), frame);
    if (outcome.kind === "dropped") {
      console.warn(`[hud] dropped ${(frame as { t: string }).t}: ${outcome.reason}`);
      return false;
    }
    if (outcome.kind === "ignored") return false;
    this.state.value = outcome.state;
    return true;
  }

  resetSession(): void {
    this.state.value = sessionReset(this.state.peek());
  }

  resetDisconnected(): void {
    this.state.value = disconnectReset(this.state.peek());
  }
}

/** The document's store; the runtime and the views share it. */
export const pageStore = new PageStore();
