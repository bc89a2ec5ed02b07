// Sharing the current game from the HUD: one request at a time, then the
// wait for the roster to show the outcome, and a late watch for a share that
// started after tirnApp stopped answering.

import { signal, type ReadonlySignal } from "@preact/signals";
import { errorText } from "../bridge";
import type { RequestResult } from "../runtime/requests";
import type { PageState } from "../store/types";
import type { ToastModel } from "./toast";
import { sharingState } from "./voiceRows";

export type ShareDirection = "start" | "stop";

/** How long the roster has to show a confirmed request's outcome. */
export const kConfirmWaitMs = 45_000;
/** How long a share that was not confirmed may still show up. */
export const kLateWatchMs = 90_000;

interface Origin {
  sessionId: string | null;
  userId: string | null;
}

type OriginState = "valid" | "stale" | "gone";

export interface ShareFlowDeps {
  state: () => PageState;
  subscribe: (listener: (state: PageState) => void) => () => void;
  shareCurrent: (on: boolean) => Promise<RequestResult>;
  closePanel: () => Promise<unknown>;
  toast: ToastModel;
  /** The hotkey label now ("" when none). */
  hotkey: () => string;
}

const kStartFailures: Record<string, "hud.shareBusy" | "hud.shareNoGame"> = {
  share_busy: "hud.shareBusy",
  no_attached_window: "hud.shareNoGame",
  window_gone: "hud.shareNoGame",
};

function originState(origin: Origin, state: PageState): OriginState {
  if (state.session === null) return "gone";
  if (state.session.id !== origin.sessionId || (state.selfUser?.id ?? null) !== origin.userId)
    return "stale";
  return state.roster === null ? "gone" : "valid";
}

export class ShareFlow {
  private readonly pendingState = signal<ShareDirection | null>(null);
  private wait: {
    direction: ShareDirection;
    origin: Origin;
    timer: ReturnType<typeof setTimeout>;
  } | null = null;
  private late: { origin: Origin; timer: ReturnType<typeof setTimeout> } | null = null;
  private request = 0;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: ShareFlowDeps) {}

  /** The direction of the request in flight, or null. */
  get pending(): ReadonlySignal<ShareDirection | null> {
    return this.pendingState;
  }

  /** Follows store changes while waiting. */
  start(): () => void {
    this.unsubscribe = this.deps.subscribe((state) => this.onStore(state));
    return () => this.stop();
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.stopWatches();
  }

  /** The share button or the chip: start when not sharing, else stop. */
  toggle(): void {
    if (this.pendingState.peek() !== null) return;
    const state = this.deps.state();
    const direction: ShareDirection = sharingState(state) === true ? "stop" : "start";
    this.stopWatches();
    this.pendingState.value = direction;
    const origin: Origin = {
      sessionId: state.session?.id ?? null,
      userId: state.selfUser?.id ?? null,
    };
    const request = ++this.request;
    this.deps
      .closePanel()
      .catch((reason) => console.warn("[hud] could not go back to the game:", errorText(reason)));
    let answer: Promise<RequestResult>;
    try {
      answer = this.deps.shareCurrent(direction === "start");
    } catch {
      this.sendFailed(request, direction);
      return;
    }
    answer.then(
      (result) => this.settled(request, direction, origin, result),
      () => this.sendFailed(request, direction),
    );
  }

  private sendFailed(request: number, direction: ShareDirection): void {
    if (request !== this.request || this.pendingState.peek() !== direction) return;
    this.pendingState.value = null;
    if (direction === "start") this.deps.toast.show("share", { key: "hud.shareFailed" });
  }

  private settled(
    request: number,
    direction: ShareDirection,
    origin: Origin,
    result: RequestResult,
  ): void {
    if (request !== this.request || this.pendingState.peek() !== direction) return;
    const state = this.deps.state();
    const where = originState(origin, state);
    if (where === "gone") return this.clear({ key: "hud.disconnected" });
    if (where === "stale") return this.clear(null);
    const sharing = sharingState(state);
    const reached = sharing === (direction === "start");
    if (!result.ok) return this.failed(direction, origin, result.code, reached);
    if (reached) return this.finish(direction);
    if (sharing === "unknown") return this.clear(null);
    const timer = setTimeout(() => {
      this.wait = null;
      this.pendingState.value = null;
      if (direction === "start") this.notConfirmed(origin);
    }, kConfirmWaitMs);
    this.wait = { direction, origin, timer };
  }

  private failed(direction: ShareDirection, origin: Origin, code: string, reached: boolean): void {
    if (code === "timeout") {
      if (reached) return this.finish(direction);
      this.pendingState.value = null;
      if (direction === "start") this.notConfirmed(origin);
      return;
    }
    if (code === "not_in_voice") return this.clear({ key: "hud.notInVoice" });
    if (code === "disconnected") return this.clear({ key: "hud.disconnected" });
    if (direction === "stop") return this.clear(null);
    this.clear({ key: kStartFailures[code] ?? "hud.shareFailed" });
  }

  private notConfirmed(origin: Origin): void {
    this.deps.toast.show("share", { key: "hud.shareNotConfirmed" });
    const timer = setTimeout(() => {
      this.late = null;
    }, kLateWatchMs);
    this.late = { origin, timer };
  }

  private onStore(state: PageState): void {
    if (this.wait) {
      const where = originState(this.wait.origin, state);
      if (where === "gone") return this.clear({ key: "hud.disconnected" });
      if (where === "stale") return this.clear(null);
      if (sharingState(state) === (this.wait.direction === "start"))
        return this.finish(this.wait.direction);
    }
    if (this.late) {
      if (originState(this.late.origin, state) !== "valid") return this.stopWatches();
      if (sharingState(state) === true) this.finish("start");
    }
  }

  private clear(
    toast: {
      key:
        | "hud.disconnected"
        | "hud.notInVoice"
        | "hud.shareBusy"
        | "hud.shareNoGame"
        | "hud.shareFailed";
    } | null,
  ): void {
    this.pendingState.value = null;
    this.stopWatches();
    if (toast) this.deps.toast.show("share", toast);
  }

  private finish(direction: ShareDirection): void {
    this.pendingState.value = null;
    this.stopWatches();
    if (direction === "stop") {
      this.deps.toast.show("share", { key: "hud.shareStopped" });
      return;
    }
    const key = this.deps.hotkey();
    this.deps.toast.show(
      "share",
      { key: "hud.shareStarted" },
      key === "" ? null : { key: "hud.shareStartedHint", params: { key } },
    );
  }

  private stopWatches(): void {
    if (this.wait) clearTimeout(this.wait.timer);
    if (this.late) clearTimeout(this.late.timer);
    this.wait = null;
    this.late = null;
  }
}
