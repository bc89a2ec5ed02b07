// Join and leave badges: who arrived in or left the voice channel in the
// last 4 seconds, found by comparing each roster with the one before.

import { signal, type ReadonlySignal } from "@preact/signals";
import type { RosterEntry } from "../store/types";

export const kBadgeMs = 4000;

export interface Badge {
  kind: "join" | "leave";
  expires: number;
  /** The member as they were listed (a leaver is drawn from this). */
  entry: RosterEntry;
}

export class JoinLeaveBadges {
  private readonly state = signal<ReadonlyMap<string, Badge>>(new Map());
  private previous: RosterEntry[] | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly now: () => number = () => Date.now()) {}

  get value(): ReadonlySignal<ReadonlyMap<string, Badge>> {
    return this.state;
  }

  /** Takes the store's roster (called with every roster change). */
  update(roster: RosterEntry[] | null): void {
    if (roster === this.previous) return;
    if (roster === null) {
      this.previous = null;
      this.clearTimer();
      if (this.state.peek().size > 0) this.state.value = new Map();
      return;
    }
    const before = this.previous;
    this.previous = roster;
    // The first roster of a session is where everybody already was.
    if (before === null) return;
    const now = this.now();
    const was = new Map(before.map((e) => [e.user.id, e]));
    const is = new Map(roster.map((e) => [e.user.id, e]));
    const next = new Map(this.state.peek());
    let changed = false;
    for (const [id, entry] of is) {
      if (was.has(id)) continue;
      next.set(id, { kind: "join", expires: now + kBadgeMs, entry });
      changed = true;
    }
    for (const [id, entry] of was) {
      if (is.has(id)) continue;
      next.set(id, { kind: "leave", expires: now + kBadgeMs, entry });
      changed = true;
    }
    if (!changed) return;
    this.state.value = next;
    this.schedule();
  }

  dispose(): void {
    this.clearTimer();
  }

  /** One timer, at the earliest expiry. */
  private schedule(): void {
    this.clearTimer();
    const badges = this.state.peek();
    if (badges.size === 0) return;
    const earliest = Math.min(...[...badges.values()].map((b) => b.expires));
    this.timer = setTimeout(() => this.expire(), Math.max(0, earliest - this.now()));
  }

  private expire(): void {
    this.timer = null;
    const now = this.now();
    const next = new Map([...this.state.peek()].filter(([, b]) => b.expires > now));
    this.state.value = next;
    this.schedule();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
