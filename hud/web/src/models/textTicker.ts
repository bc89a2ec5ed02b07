// The text widget's model: keeps the hot list in step with the store, derives
// the display state, and lets the last rows linger for a moment when the
// ticker runs empty.

import { effect, signal, untracked, type ReadonlySignal } from "@preact/signals";
import type { Unlisten } from "../bridge";
import {
  displayState,
  expireHot,
  isActive,
  nextHotList,
  type DisplayKind,
  type DisplayState,
  type HotEntry,
} from "../chat/hot";
import type { PageStore } from "../store/store";
import type { ChatMessage } from "../store/types";

/** Rows stay as they were for this long after the ticker runs empty... */
export const kLingerMs = 1000;
/** ...then fade out over this long. */
export const kCoolMs = 300;

export type TickerPhase = "live" | "linger" | "cool";

export interface TickerView {
  kind: DisplayKind;
  rows: ChatMessage[];
  phase: TickerPhase;
}

const kOff: TickerView = { kind: "off", rows: [], phase: "live" };

export class TextTicker {
  private readonly hotList = signal<HotEntry[]>([]);
  private readonly current = signal<TickerView>(kOff);
  private hotTimer: ReturnType<typeof setTimeout> | undefined;
  private lingerTimer: ReturnType<typeof setTimeout> | undefined;
  private previous: DisplayState = { kind: "off", rows: [] };
  /** Ids of the rows that linger, looked up again on every change. */
  private lingering: { ids: string[]; kind: DisplayKind; phase: TickerPhase } | null = null;

  constructor(
    private readonly store: PageStore,
    private readonly panelOpen: ReadonlySignal<boolean>,
    private readonly now: () => number = () => Date.now(),
  ) {}

  get hot(): ReadonlySignal<HotEntry[]> {
    return this.hotList;
  }

  get view(): ReadonlySignal<TickerView> {
    return this.current;
  }

  start(): Unlisten {
    const stopHot = this.store.subscribe((state, before) => {
      if (state.messages === before.messages && state.historyEpoch === before.historyEpoch) return;
      this.setHot(nextHotList(this.hotList.peek(), before, state, this.now()));
    });
    const stopView = effect(() => {
      const state = this.store.signal.value;
      const next = displayState({
        messages: state.messages,
        hot: this.hotList.value,
        mode: state.settings.text.mode,
        privacyMode: state.settings.privacyMode,
        panelOpen: this.panelOpen.value,
      });
      untracked(() => this.apply(next, state.messages ?? []));
    });
    return () => {
      stopHot();
      stopView();
      clearTimeout(this.hotTimer);
      clearTimeout(this.lingerTimer);
      this.lingering = null;
    };
  }

  private setHot(list: HotEntry[]): void {
    this.hotList.value = list;
    clearTimeout(this.hotTimer);
    if (list.length === 0) return;
    const earliest = Math.min(...list.map((e) => e.expires));
    this.hotTimer = setTimeout(
      () => this.setHot(expireHot(this.hotList.peek(), this.now())),
      Math.max(0, earliest - this.now()),
    );
  }

  private apply(next: DisplayState, messages: ChatMessage[]): void {
    const before = this.previous;
    this.previous = next;
    if (isActive(next) || next.kind === "off") {
      this.endLinger();
      this.current.value = next.kind === "off" ? kOff : { ...next, phase: "live" };
      return;
    }
    if (isActive(before) && before.kind !== "panel" && before.rows.length > 0) {
      this.endLinger();
      this.lingering = { ids: before.rows.map((m) => m.id), kind: before.kind, phase: "linger" };
      this.lingerTimer = setTimeout(() => {
        if (!this.lingering) return;
        this.lingering.phase = "cool";
        this.showLinger(this.store.get().messages ?? []);
        this.lingerTimer = setTimeout(() => {
          this.lingering = null;
          this.current.value = { kind: this.previous.kind, rows: [], phase: "live" };
        }, kCoolMs);
      }, kLingerMs);
    }
    if (this.lingering) this.showLinger(messages);
    else this.current.value = { ...next, phase: "live" };
  }

  private showLinger(messages: ChatMessage[]): void {
    const l = this.lingering!;
    const byId = new Map(messages.map((m) => [m.id, m]));
    const rows = l.ids.map((id) => byId.get(id)).filter((m): m is ChatMessage => !!m);
    this.current.value = { kind: l.kind, rows, phase: l.phase };
  }

  private endLinger(): void {
    clearTimeout(this.lingerTimer);
    this.lingerTimer = undefined;
    this.lingering = null;
  }
}
