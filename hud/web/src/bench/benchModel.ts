// The bench's model: live host state read every second, the frames that came
// in over the pipe, the error line, and one method per button. The bench's
// components draw from here and never call the host themselves.

import { computed, signal, type ReadonlySignal } from "@preact/signals";
import { errorText, type Unlisten } from "../bridge";
import type {
  AttachState,
  HostSettings,
  IpcStatus,
  MonitorRecord,
  WindowSnapshot,
} from "../protocol";
import { host as documentHost, type HudHost } from "../runtime/host";
import { isObject } from "../store/normalize";
import { QuitArming } from "./quitArming";

export const kBenchDelays = [4, 10, 20, 30] as const;
export type BenchDelay = (typeof kBenchDelays)[number];
export const kDefaultDelay: BenchDelay = 10;

/** Newest first, at most this many. */
export const kFramesKept = 200;
/** The listed JSON text of a frame is cut here to keep rows one line. */
export const kFrameTextChars = 220;
export const kRefreshMs = 1000;

export interface ListedFrame {
  n: number;
  t: string;
  text: string;
}

export interface InputState {
  hotkey: string | null;
}

/** Starts the frame intake with the bench's two hooks; answers its stop. */
export type FrameFeed = (
  onFrame: (frame: unknown, n: number) => void,
  onReset: () => void,
) => Unlisten;

interface BenchError {
  text: string;
  // A refresh error goes away with the next good refresh; an action's error
  // stays until the next action, or the periodic refresh would wipe it
  // before anyone could read it.
  fromAction: boolean;
}

export function listFrame(frame: unknown, n: number): ListedFrame {
  const t = isObject(frame) && typeof frame.t === "string" ? frame.t : "?";
  let json: string;
  try {
    json = JSON.stringify(frame) ?? String(frame);
  } catch {
    json = String(frame);
  }
  return { n, t, text: json.slice(0, kFrameTextChars) };
}

export class BenchModel {
  readonly window = signal<WindowSnapshot | null>(null);
  readonly monitors = signal<MonitorRecord[]>([]);
  readonly attach = signal<AttachState | null>(null);
  readonly input = signal<InputState | null>(null);
  readonly settings = signal<HostSettings | null>(null);
  readonly ipc = signal<IpcStatus | null>(null);
  readonly frames = signal<ListedFrame[]>([]);
  readonly delay = signal<BenchDelay>(kDefaultDelay);
  readonly quitArming = new QuitArming();

  private readonly failure = signal<BenchError | null>(null);
  readonly error: ReadonlySignal<string | null> = computed(() => this.failure.value?.text ?? null);

  // Each source keeps the answer of the newest refresh that reached it, so a
  // slow answer never overwrites a newer one.
  private refreshes = 0;
  private readonly landed = new Map<string, number>();
  // Bumped by every hud://attach event: a read that started before the event
  // is older than it.
  private attachEvents = 0;

  constructor(private readonly host: HudHost = documentHost) {}

  get delayMs(): number {
    return this.delay.value * 1000;
  }

  /** Refresh timer, attach events and frame intake; answers the stop. */
  start(feed: FrameFeed): () => void {
    let stopped = false;
    let unlistenAttach: Unlisten = () => {};
    this.host
      .listen("hud://attach", (state) => {
        this.attachEvents++;
        this.attach.value = state as AttachState;
      })
      .then((unlisten) => (stopped ? unlisten() : (unlistenAttach = unlisten)))
      .catch((reason) => this.fail(errorText(reason), false));
    const stopFeed = feed(
      (frame, n) => this.addFrame(frame, n),
      () => (this.frames.value = []),
    );
    void this.refresh();
    const timer = setInterval(() => void this.refresh(), kRefreshMs);
    return () => {
      stopped = true;
      clearInterval(timer);
      unlistenAttach();
      stopFeed();
      this.quitArming.cancel();
    };
  }

  addFrame(frame: unknown, n: number): void {
    this.frames.value = [listFrame(frame, n), ...this.frames.peek()].slice(0, kFramesKept);
  }

  /** Reads the six sources in parallel; a failed one keeps its old value. */
  async refresh(): Promise<void> {
    const ticket = ++this.refreshes;
    const attachEvents = this.attachEvents;
    const results = await Promise.allSettled([
      this.take("window", ticket, this.host.windowState(), this.window),
      this.take("monitors", ticket, this.host.monitors(), this.monitors),
      this.take(
        "attach",
        ticket,
        this.host.attachState(),
        this.attach,
        () => attachEvents === this.attachEvents,
      ),
      this.take("input", ticket, this.host.inputState(), this.input),
      this.take("settings", ticket, this.host.settings(), this.settings),
      this.take("ipc", ticket, this.host.ipcStatus(), this.ipc),
    ]);
    const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed) this.fail(errorText(failed.reason), false);
    else if (this.failure.peek()?.fromAction === false) this.failure.value = null;
  }

  private async take<T>(
    source: string,
    ticket: number,
    answer: Promise<T>,
    into: { value: T },
    stillCurrent: () => boolean = () => true,
  ): Promise<void> {
    const value = await answer;
    if ((this.landed.get(source) ?? 0) > ticket || !stillCurrent()) return;
    this.landed.set(source, ticket);
    into.value = value;
  }

  /** A failure outside the buttons (the viewport check); the next good refresh clears it. */
  reportError(text: string): void {
    this.fail(text, false);
  }

  private fail(text: string, fromAction: boolean): void {
    this.failure.value = { text, fromAction };
  }

  /** Runs one button's command, then refreshes; a failure fills the error line. */
  async run(command: () => Promise<unknown>): Promise<void> {
    this.failure.value = null;
    try {
      await command();
    } catch (reason) {
      this.fail(errorText(reason), true);
    }
    await this.refresh();
  }

  show = () => this.run(() => this.host.show());
  hide = () => this.run(() => this.host.hide(this.delayMs));
  probeClickThrough = () => this.run(() => this.host.probeClickThrough(this.delayMs));
  focusSelf = () => this.run(() => this.host.focusSelf());
  restoreForeground = () => this.run(() => this.host.restoreForeground(this.delayMs));
  coverMonitor = (index: number) => this.run(() => this.host.coverMonitor(index));
  openPanel = () => this.run(() => this.host.openPanel());
  closePanel = () => this.run(() => this.host.closePanel());
  setAttachFollow = (follow: boolean) => this.run(() => this.host.setAttachFollow(follow));
  takeFirstAttach = () => this.run(() => this.host.takeFirstAttach());
  sendAction = () =>
    this.run(() =>
      this.host.ipcSend({ t: "action.send", reqId: `bench-${Date.now()}`, text: "來自驗證台" }),
    );
  sendLog = () => this.run(() => this.host.ipcSend({ t: "log", level: "info", msg: "bench ping" }));

  /** First press arms; a second press within the arming time quits. */
  quit = () => {
    if (this.quitArming.press()) void this.run(() => this.host.quit());
  };
}
