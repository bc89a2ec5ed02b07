// Watching the channel's shares in picture-in-picture from the panel: the
// list of shares, the watch requests in flight, and the failure shown under
// the list for as long as the share is not in the state that was asked for.

import { signal, type ReadonlySignal } from "@preact/signals";
import type { RequestResult } from "../runtime/requests";
import type { PageState, Share } from "../store/types";

export interface ShareItem {
  share: Share;
  ownerName: string;
  own: boolean;
  watching: boolean;
}

/** Every share of every member once per stream. */
export function shareItems(state: PageState): ShareItem[] {
  const seen = new Set<string>();
  const items: ShareItem[] = [];
  const selfId = state.selfUser?.id ?? null;
  for (const entry of state.roster ?? []) {
    for (const share of entry.shares) {
      if (seen.has(share.streamId)) continue;
      seen.add(share.streamId);
      const watching =
        state.pip?.watching.some((w) => w.streamId === share.streamId && w.open) ?? false;
      items.push({ share, ownerName: entry.user.name, own: entry.user.id === selfId, watching });
    }
  }
  return items;
}

export interface WatchFailure {
  streamId: string;
  /** The watching state that was asked for. */
  on: boolean;
  code: string;
  sessionId: string | null;
}

export interface ShareWatchDeps {
  state: () => PageState;
  watchShare: (streamId: string, on: boolean) => Promise<RequestResult>;
}

export class ShareWatch {
  private readonly runningState = signal<ReadonlySet<string>>(new Set());
  private readonly failureState = signal<WatchFailure | null>(null);

  constructor(private readonly deps: ShareWatchDeps) {}

  /** Streams whose watch request is in flight. */
  get running(): ReadonlySignal<ReadonlySet<string>> {
    return this.runningState;
  }

  /** Watches the item, or stops watching it. */
  async toggle(item: ShareItem): Promise<void> {
    const { streamId } = item.share;
    if (this.runningState.peek().has(streamId)) return;
    const on = !item.watching;
    const sessionId = this.deps.state().session?.id ?? null;
    this.runningState.value = new Set(this.runningState.peek()).add(streamId);
    let result: RequestResult;
    try {
      result = await this.deps.watchShare(streamId, on);
    } finally {
      const next = new Set(this.runningState.peek());
      next.delete(streamId);
      this.runningState.value = next;
    }
    if (result.ok) {
      this.failureState.value = null;
      return;
    }
    // An answer about a session that has ended says nothing about this one.
    if ((this.deps.state().session?.id ?? null) !== sessionId) return;
    this.failureState.value = { streamId, on, code: result.code, sessionId };
  }

  /**
   * The failure to show with the items drawn from `state`: only while its
   * share is listed, not in the state that was asked for, in the same session.
   */
  shownFailure(state: PageState, items: ShareItem[]): WatchFailure | null {
    const failure = this.failureState.value;
    if (!failure || failure.sessionId !== (state.session?.id ?? null)) return null;
    const item = items.find((i) => i.share.streamId === failure.streamId);
    return item !== undefined && item.watching !== failure.on ? failure : null;
  }

  /** The panel closed: the next opening starts without an old failure. */
  clearFailure(): void {
    this.failureState.value = null;
  }
}
