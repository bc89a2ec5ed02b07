// The frame intake: delivers every frame from tirnApp once and in the order
// of the host's forward number `n`, also across a page reload. Live events
// are buffered until the host's backlog has been read and merged with them.

import { errorText, type Unlisten } from "../bridge";
import type { ForwardedFrame } from "../protocol";
import { isFiniteNumber, isObject } from "../store/normalize";
import { host as documentHost, type HudHost } from "./host";

/** Frames that are never kept in the backlog and skip the order check. */
const kTransient = new Set(["cmd", "ack", "pong"]);

export interface IntakeDeps {
  /** Hands one frame on (the dispatcher); may throw. */
  deliver: (frame: unknown, n: number) => void;
  /** Runs when the host lost frames: forget everything the page knows. */
  reset: () => void;
  /** The host commands and event the intake uses (the document's by default). */
  host?: Pick<HudHost, "listen" | "ipcBacklog" | "ipcResync">;
}

type Forwarded = ForwardedFrame;

interface BacklogAnswer {
  overflowed: boolean;
  frames: Forwarded[];
}

function asForwarded(payload: unknown): Forwarded | null {
  if (!isObject(payload) || !isFiniteNumber(payload.n)) return null;
  return { n: payload.n, frame: payload.frame };
}

function asBacklog(answer: unknown): BacklogAnswer {
  if (!isObject(answer)) return { overflowed: false, frames: [] };
  const frames: Forwarded[] = [];
  if (Array.isArray(answer.frames)) {
    for (const item of answer.frames) {
      const f = asForwarded(item);
      if (f) frames.push(f);
    }
  }
  return { overflowed: answer.overflowed === true, frames };
}

function frameType(frame: unknown): string | null {
  return isObject(frame) && typeof frame.t === "string" ? frame.t : null;
}

export class FrameIntake {
  private lastN: number | null = null;
  private awaitHello = false;
  private buffer: Forwarded[] | null = [];
  private unlisten: Unlisten | null = null;
  private stopped = false;

  private readonly host: Pick<HudHost, "listen" | "ipcBacklog" | "ipcResync">;

  constructor(private readonly deps: IntakeDeps) {
    this.host = deps.host ?? documentHost;
  }

  /** Listens first, then reads the backlog; resolves once live delivery runs. */
  async start(): Promise<void> {
    let unlisten: Unlisten;
    try {
      unlisten = await this.host.listen("hud://ipc", (payload) => this.onEvent(payload));
    } catch (reason) {
      // Without the event there is nothing to take in; the page stays as it is.
      console.warn("[hud] could not listen to IPC frames:", errorText(reason));
      return;
    }
    if (this.stopped) {
      unlisten();
      return;
    }
    this.unlisten = unlisten;
    const backlog = await this.readBacklog();
    if (this.stopped) return;
    const merged = new Map<number, unknown>();
    for (const f of backlog) merged.set(f.n, f.frame);
    for (const f of this.buffer ?? []) merged.set(f.n, f.frame);
    this.buffer = null;
    const ordered = [...merged.entries()].sort((a, b) => a[0] - b[0]);
    for (const [n, frame] of ordered) this.handle(n, frame);
  }

  stop(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
  }

  /** Whether frames other than "hello" are being discarded after an overflow. */
  get awaitingHello(): boolean {
    return this.awaitHello;
  }

  private async readBacklog(): Promise<Forwarded[]> {
    let answer: BacklogAnswer;
    try {
      answer = asBacklog(await this.host.ipcBacklog());
    } catch (reason) {
      console.warn("[hud] could not read the IPC backlog:", errorText(reason));
      return [];
    }
    if (!answer.overflowed) return answer.frames;
    // The host dropped frames: what we could rebuild would be wrong, so start
    // over from the next hello.
    this.awaitHello = true;
    this.deps.reset();
    this.host
      .ipcResync()
      .catch((reason) => console.warn("[hud] resync failed:", errorText(reason)));
    return [];
  }

  private onEvent(payload: unknown): void {
    if (this.stopped) return;
    const forwarded = asForwarded(payload);
    if (!forwarded) {
      console.warn("[hud] ignored an IPC event without a forward number");
      return;
    }
    if (this.buffer) this.buffer.push(forwarded);
    else this.handle(forwarded.n, forwarded.frame);
  }

  private handle(n: number, frame: unknown): void {
    const t = frameType(frame);
    if (t === null || !kTransient.has(t)) {
      if (this.lastN !== null && n <= this.lastN) return;
      this.lastN = n;
    }
    if (this.awaitHello) {
      if (t !== "hello") return;
      this.awaitHello = false;
    }
    try {
      this.deps.deliver(frame, n);
    } catch (error) {
      console.error(`[hud] handling ${t ?? "?"} failed:`, error);
    }
  }
}
