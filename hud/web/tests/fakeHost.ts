// A stand-in for the object the window shell injects as `window.tirnHost`.
// Commands are answered by handlers the test sets; events are emitted by the
// test in the order it chooses; every call is recorded.

import type { TirnHost } from "../src/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

const kTransient = new Set(["cmd", "ack", "pong"]);
const kStateTypes = new Set([
  "speaking",
  "settings",
  "theme",
  "locale",
  "self",
  "identity",
  "pip.state",
  "hud.disconnected",
]);

/**
 * The host's forwarder as the page sees it: numbers every frame, keeps the
 * backlog (newest of each state type, transients never, a hello starts it
 * over, at most `limit` entries) and emits "hud://ipc".
 */
export class FakeForwarder {
  n = 0;
  overflowed = false;
  backlog: { n: number; frame: unknown }[] = [];

  constructor(
    private readonly host: FakeHost,
    private readonly limit = 4096,
  ) {
    host.on("hud_ipc_backlog", () => ({
      frames: this.backlog.slice(),
      overflowed: this.overflowed,
    }));
  }

  /** Numbers and keeps the frame without telling the page (it is not listening yet). */
  keep(frame: Record<string, unknown>): number {
    const n = ++this.n;
    const t = typeof frame.t === "string" ? frame.t : "";
    if (kTransient.has(t)) return n;
    if (t === "hello") {
      this.backlog = [];
      this.overflowed = false;
    } else if (kStateTypes.has(t)) {
      this.backlog = this.backlog.filter((e) => (e.frame as { t?: unknown }).t !== t);
    }
    this.backlog.push({ n, frame });
    while (this.backlog.length > this.limit) {
      this.backlog.shift();
      this.overflowed = true;
    }
    return n;
  }

  forward(frame: Record<string, unknown>): number {
    const n = this.keep(frame);
    this.host.emit("hud://ipc", { n, frame });
    return n;
  }
}

export class FakeHost implements TirnHost {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** Answers `command` with the handler's value (a throw becomes a rejection). */
  on(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  invoke(command: string, args?: object): Promise<unknown> {
    const a = (args ?? {}) as Record<string, unknown>;
    this.calls.push({ command, args: a });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.reject(`unknown command ${command}`);
    try {
      return Promise.resolve(handler(a));
    } catch (reason) {
      return Promise.reject(reason);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  cacheUrl(path: string): string {
    return path === "" ? "" : `hudcache://localhost/${encodeURIComponent(path)}`;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Frames the page handed to hud_ipc_send, in order. */
  sentFrames(): Record<string, unknown>[] {
    return this.calls
      .filter((c) => c.command === "hud_ipc_send")
      .map((c) => c.args.frame as Record<string, unknown>);
  }

  install(): this {
    window.tirnHost = this;
    return this;
  }
}

/** Lets every queued promise callback run (fake timers do not need to move). */
export async function flush(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/**
 * A host for the HUD view with a game attached: the window state (`stage`,
 * `panelOpen`), the attached game, the commands the view sends on its own
 * answered, and IPC connected. Frames go to the page through the forwarder.
 */
export function attachedHost(options: { stage: boolean; panelOpen: boolean; exe: string }): {
  host: FakeHost;
  fwd: FakeForwarder;
} {
  const host = new FakeHost();
  host.on("hud_window_state", () => ({
    bench: false,
    stage: options.stage,
    panelOpen: options.panelOpen,
  }));
  host.on("hud_attach_state", () => ({
    attached: { hwnd: "0x1A", pid: 7, exe: options.exe, title: "Quest" },
    reason: null,
    firstAttach: false,
  }));
  for (const c of ["hud_set_content", "hud_report_viewport", "hud_close_panel"])
    host.on(c, () => null);
  host.on("hud_ipc_send", () => ({ connected: true }));
  return { host, fwd: new FakeForwarder(host) };
}
