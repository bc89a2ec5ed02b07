import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startIntake, type HudRuntimeDeps } from "../src/runtime/hudRuntime";
import { FrameIntake } from "../src/runtime/intake";
import { RequestTable, type RequestResult } from "../src/runtime/requests";
import { PageStore } from "../src/store/store";
import { FakeForwarder, FakeHost, flush } from "./fakeHost";
import { ack, entry, hello, history, message, messageNew, roster, sessionStart } from "./frames";

type Obj = Record<string, unknown>;

let host: FakeHost;
let fwd: FakeForwarder;
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install();
  host.on("hud_ipc_send", () => null);
  host.on("hud_ipc_resync", () => null);
  fwd = new FakeForwarder(host);
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
  error.mockRestore();
});

/** One page document: its own store, request table and intake. */
function page(extra: Partial<HudRuntimeDeps> = {}) {
  const store = new PageStore();
  const requests = new RequestTable();
  const delivered: [number, string][] = [];
  const reload = vi.fn();
  const { intake, started } = startIntake({
    store,
    requests,
    reload,
    onFrame: (frame, n) => delivered.push([n, (frame as { t: string }).t]),
    ...extra,
  } as HudRuntimeDeps);
  return { store, requests, delivered, reload, intake, started };
}

/** A flat view of what the views would draw. */
function summary(store: PageStore) {
  const s = store.get();
  return {
    connected: s.connected,
    session: s.session?.id ?? null,
    roster: s.roster?.map((e) => e.user.id) ?? null,
    messages: s.messages?.map((m) => m.id) ?? null,
    speaking: [...s.speaking],
    locale: s.locale,
  };
}

describe("start-up", () => {
  it("listens before it reads the backlog", async () => {
    const p = page();
    await p.started;
    const order = host.calls.map((c) => c.command);
    expect(order).toEqual(["hud_ipc_backlog"]);
    expect(host.listenerCount("hud://ipc")).toBe(1);
  });

  it("merges the backlog with events that arrive while it is read, in order of n", async () => {
    fwd.forward(hello());
    fwd.forward(sessionStart("s1"));
    fwd.forward(roster("s1", [entry("a")]));
    // While the page waits for the backlog, two live frames arrive: one the
    // backlog already holds (n 3, replaced by the live copy) and a newer one.
    host.on("hud_ipc_backlog", () => {
      const answer = { frames: fwd.backlog.slice(), overflowed: false };
      host.emit("hud://ipc", { n: 3, frame: roster("s1", [entry("live")]) });
      fwd.forward({ t: "speaking", sessionId: "s1", users: ["live"] });
      return answer;
    });
    const p = page();
    await p.started;
    expect(p.delivered).toEqual([
      [1, "hello"],
      [2, "session.start"],
      [3, "roster"],
      [4, "speaking"],
    ]);
    expect(summary(p.store)).toMatchObject({ roster: ["live"], speaking: ["live"] });

    // Live delivery from now on.
    fwd.forward(history("s1", [message("m1")]));
    expect(p.delivered.at(-1)).toEqual([5, "history"]);
  });

  it("a failed backlog read counts as empty and live frames still flow", async () => {
    host.on("hud_ipc_backlog", () => {
      throw "no IPC connection";
    });
    const p = page();
    await p.started;
    expect(warn).toHaveBeenCalledWith("[hud] could not read the IPC backlog:", "no IPC connection");
    fwd.forward(hello());
    expect(summary(p.store).connected).toBe(true);
  });
});

describe("ordering", () => {
  // Each row: events as (n, frame) in arrival order → the (n, t) delivered.
  it.each([
    {
      name: "a frame whose n is not above the last one is dropped",
      events: [
        [5, hello()],
        [3, { t: "locale", locale: "zh-TW" }],
        [5, { t: "locale", locale: "zh-TW" }],
        [6, { t: "locale", locale: "en" }],
      ],
      delivered: [
        [5, "hello"],
        [6, "locale"],
      ],
    },
    {
      name: "ack, cmd and pong skip the order check and do not move it",
      events: [
        [10, hello()],
        [4, ack("abc", true)],
        [4, { t: "pong" }],
        [2, { t: "cmd", cmd: "noop" }],
        [9, { t: "locale", locale: "en" }],
        [11, { t: "locale", locale: "en" }],
      ],
      delivered: [
        [10, "hello"],
        [4, "ack"],
        [4, "pong"],
        [2, "cmd"],
        [11, "locale"],
      ],
    },
  ] as { name: string; events: [number, Obj][]; delivered: [number, string][] }[])(
    "$name",
    async ({ events, delivered }) => {
      const p = page();
      await p.started;
      for (const [n, frame] of events) host.emit("hud://ipc", { n, frame });
      expect(p.delivered).toEqual(delivered);
    },
  );

  it("an old-numbered ack still settles its request", async () => {
    const p = page();
    await p.started;
    host.emit("hud://ipc", { n: 20, frame: hello() });
    let result: RequestResult | undefined;
    void p.requests.request({ t: "action.leave" }).then((r) => (result = r));
    const reqId = host.sentFrames().at(-1)!.reqId;
    host.emit("hud://ipc", { n: 7, frame: ack(reqId, true) });
    await flush();
    expect(result).toEqual({ ok: true });
  });

  it("a cmd reload reloads the document; other commands do nothing", async () => {
    const p = page();
    await p.started;
    fwd.forward({ t: "cmd", cmd: "show" });
    expect(p.reload).not.toHaveBeenCalled();
    fwd.forward({ t: "cmd", cmd: "reload" });
    expect(p.reload).toHaveBeenCalledTimes(1);
  });

  it("an exception in a handler is logged and the intake goes on", async () => {
    let calls = 0;
    const p = page({
      onFrame: () => {
        if (calls++ === 0) throw new Error("boom");
      },
    });
    await p.started;
    fwd.forward(hello());
    fwd.forward({ t: "locale", locale: "zh-TW" });
    expect(error).toHaveBeenCalledWith("[hud] handling hello failed:", expect.any(Error));
    expect(summary(p.store).locale).toBe("zh-TW");
  });

  it("stop removes the listener", async () => {
    const p = page();
    await p.started;
    p.intake.stop();
    expect(host.listenerCount("hud://ipc")).toBe(0);
  });
});

describe("overflow", () => {
  it("ignores everything until the next hello, then starts clean", async () => {
    fwd = new FakeForwarder(host, 8);
    fwd.forward(hello());
    fwd.forward(sessionStart("s1"));
    for (let i = 0; i < 10; i++) fwd.forward({ t: "hud.client.warning", reason: `w${i}` });
    expect(fwd.overflowed).toBe(true);

    const onReset = vi.fn();
    const p = page({ onReset });
    // A request made before the backlog answer must not survive the reset.
    let result: RequestResult | undefined;
    void p.requests.request({ t: "action.leave" }).then((r) => (result = r));
    await p.started;
    await flush();
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(result).toMatchObject({ code: "disconnected" });
    expect(host.calls.map((c) => c.command)).toContain("hud_ipc_resync");
    expect(p.delivered).toEqual([]);
    expect(p.intake.awaitingHello).toBe(true);

    // Frames of the old connection are discarded, acks included.
    fwd.forward({ t: "locale", locale: "zh-TW" });
    fwd.forward(sessionStart("s1"));
    expect(summary(p.store)).toMatchObject({ connected: false, locale: null, session: null });

    // The resync's hello opens the gate.
    fwd.forward(hello());
    fwd.forward(sessionStart("s2"));
    expect(summary(p.store)).toMatchObject({ connected: true, session: "s2" });
    expect(p.intake.awaitingHello).toBe(false);
  });

  it("a refused resync is logged and the page still waits for a hello", async () => {
    fwd.overflowed = true;
    host.on("hud_ipc_resync", () => {
      throw "could not queue a resync: closed";
    });
    const p = page();
    await p.started;
    await flush();
    expect(warn).toHaveBeenCalledWith("[hud] resync failed:", "could not queue a resync: closed");
    fwd.forward({ t: "locale", locale: "en" });
    expect(p.delivered).toEqual([]);
  });
});

describe("across a reload", () => {
  it("a reloaded page rebuilds the same state from the backlog and continues live", async () => {
    const first = page();
    await first.started;
    const story: Obj[] = [
      hello(),
      sessionStart("s1"),
      roster("s1", [entry("a"), entry("b")]),
      history("s1", [message("m1")]),
      { t: "speaking", sessionId: "s1", users: ["a"] },
      messageNew("s1", message("m2")),
      { t: "speaking", sessionId: "s1", users: ["b"] },
      { t: "locale", locale: "zh-TW" },
      { t: "roster.patch", sessionId: "s1", remove: ["a"] },
      { t: "cmd", cmd: "reload" },
    ];
    for (const f of story) fwd.forward(f);
    expect(first.reload).toHaveBeenCalledTimes(1);
    first.intake.stop();

    // The document reloads: a fresh page reads the backlog.
    const second = page();
    await second.started;
    expect(summary(second.store)).toEqual(summary(first.store));
    expect(summary(second.store)).toEqual({
      connected: true,
      session: "s1",
      roster: ["b"],
      messages: ["m1", "m2"],
      speaking: ["b"],
      locale: "zh-TW",
    });
    // The reload command itself is not replayed.
    expect(second.reload).not.toHaveBeenCalled();

    fwd.forward(messageNew("s1", message("m3")));
    expect(summary(second.store).messages).toEqual(["m1", "m2", "m3"]);
  });
});

describe("payloads", () => {
  it("an event without a numeric n is ignored", async () => {
    const intake = new FrameIntake({ deliver: vi.fn(), reset: vi.fn() });
    await intake.start();
    host.emit("hud://ipc", { frame: hello() });
    host.emit("hud://ipc", "junk");
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
