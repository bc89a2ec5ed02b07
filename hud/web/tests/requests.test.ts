import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createActions } from "../src/runtime/actions";
import { createDispatcher, createIntakeReset } from "../src/runtime/dispatcher";
import { RequestTable, randomId, type RequestResult } from "../src/runtime/requests";
import { PageStore } from "../src/store/store";
import { FakeHost, flush } from "./fakeHost";
import { ack, hello } from "./frames";

let host: FakeHost;
let table: RequestTable;
let store: PageStore;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  host = new FakeHost().install();
  host.on("hud_ipc_send", () => ({ connected: true }));
  table = new RequestTable();
  store = new PageStore();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
});

/** Starts a request and records its settlement. */
function track(p: Promise<RequestResult>) {
  const box: { result?: RequestResult } = {};
  void p.then((r) => (box.result = r));
  return box;
}

const lastReqId = () => host.sentFrames().at(-1)!.reqId as string;

describe("request settlement", () => {
  it.each([
    { name: "ok true", frame: (id: string) => ack(id, true), result: { ok: true } },
    {
      name: "ok false with an error",
      frame: (id: string) => ack(id, false, { code: "share_busy", message: "busy" }),
      result: { ok: false, code: "share_busy", message: "busy" },
    },
    {
      name: "ok false without usable error members",
      frame: (id: string) => ack(id, false, { code: 5 }),
      result: { ok: false, code: "internal", message: null },
    },
    {
      name: "ok that is not exactly true",
      frame: (id: string) => ({ t: "ack", reqId: id, ok: "true" }),
      result: { ok: false, code: "internal", message: null },
    },
  ])("an ack with $name", async ({ frame, result }) => {
    const box = track(table.request({ t: "action.leave" }));
    await flush();
    table.handleAck(frame(lastReqId()));
    await flush();
    expect(box.result).toEqual(result);
    expect(table.size).toBe(0);
  });

  it("gives every request a fresh UUID that fits the reqId pattern", async () => {
    void table.request({ t: "action.leave" });
    void table.request({ t: "action.leave" });
    const [a, b] = host.sentFrames().map((f) => f.reqId as string);
    expect(a).not.toBe(b);
    for (const id of [a, b, randomId()]) {
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
  });

  it("times out after 10 s, and a late ack changes nothing", async () => {
    const box = track(table.request({ t: "action.watchShare", streamId: "s", on: true }));
    const id = lastReqId();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(box.result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(box.result).toEqual({ ok: false, code: "timeout", message: null });
    table.handleAck(ack(id, true));
    await flush();
    expect(box.result).toEqual({ ok: false, code: "timeout", message: null });
  });

  it("a send with an attachment waits 60 s, one without 10 s", async () => {
    const actions = createActions(table);
    const plain = track(actions.send("hi"));
    const withImage = track(actions.send("look", ["up-1"]));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(plain.result).toMatchObject({ code: "timeout" });
    expect(withImage.result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(50_000);
    expect(withImage.result).toMatchObject({ code: "timeout" });
  });

  it("a rejected hud_ipc_send ends the request at once as ipc with the host's text", async () => {
    host.on("hud_ipc_send", () => {
      throw "could not queue frame: full";
    });
    const box = track(table.request({ t: "action.leave" }));
    await flush();
    expect(box.result).toEqual({ ok: false, code: "ipc", message: "could not queue frame: full" });
    expect(table.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    { name: "a hello", frame: hello() },
    { name: "hud.disconnected", frame: { t: "hud.disconnected" } },
  ])(
    "$name ends every pending request as disconnected before the store sees it",
    async ({ frame }) => {
      const dispatch = createDispatcher({ store, requests: table, reload: () => {} });
      let connectedWhenSettled: boolean | undefined;
      const a = track(table.request({ t: "action.send", text: "x" }));
      const b = track(table.request({ t: "action.leave" }));
      void table
        .request({ t: "action.leave" })
        .then(() => (connectedWhenSettled = store.get().connected));
      dispatch(frame);
      await flush();
      expect(a.result).toEqual({ ok: false, code: "disconnected", message: null });
      expect(b.result).toEqual({ ok: false, code: "disconnected", message: null });
      expect(table.size).toBe(0);
      expect(vi.getTimerCount()).toBe(0);
      // Settlement callbacks run after the store applied the frame.
      expect(connectedWhenSettled).toBe(frame.t === "hello");
    },
  );

  it("the intake reset ends pending requests and disconnects the store", async () => {
    store.apply(hello());
    const box = track(table.request({ t: "action.leave" }));
    createIntakeReset(store, table)();
    await flush();
    expect(box.result).toMatchObject({ code: "disconnected" });
    expect(store.get().connected).toBe(false);
  });
});

describe("acks that cannot be matched", () => {
  it.each([
    { reqId: "x".repeat(65), what: "a 65-character string" },
    { reqId: "", what: "a 0-character string" },
    { reqId: "has space", what: "a 9-character string" },
    { reqId: 42, what: "number" },
    { reqId: null, what: "null" },
    { reqId: undefined, what: "undefined" },
  ])("reqId $what is dropped with the PROTOCOL warning", ({ reqId, what }) => {
    table.handleAck({ t: "ack", reqId, ok: true });
    expect(warn).toHaveBeenCalledWith(
      `[hud] dropped an ack: its reqId does not match PROTOCOL §2 (${what})`,
    );
  });

  it("an ack for an unknown reqId is ignored quietly", async () => {
    const box = track(table.request({ t: "action.leave" }));
    table.handleAck(ack("x".repeat(64), true));
    await flush();
    expect(box.result).toBeUndefined();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("outbound frames", () => {
  it("builds each action frame with its members", async () => {
    const a = createActions(table);
    void a.send("hello");
    void a.send("pic", ["u1"]);
    void a.attachBegin("u1", "a.png", 400000, "image/png");
    void a.attachChunk("u1", 2, "AAAA");
    void a.attachEnd("u1");
    a.attachCancel("u1");
    a.setUserVolume("usr", 55.5);
    a.setShareVolume("st", 140);
    a.setOutputVolume(-3);
    a.setInputVolume(Number.NaN);
    a.toggleMute();
    a.toggleDeafen();
    void a.leave();
    void a.watchShare("st", false);
    void a.shareCurrent(true);
    void a.blacklistCurrent("C:\\g\\game.exe", "Game");
    a.prefs({ opacity: { voiceBg: 0.3 } });
    a.log("info", "stage: avatar loaded via hudcache");
    const frames = host.sentFrames().map(({ reqId, ...rest }) => [typeof reqId, rest]);
    expect(frames).toEqual([
      ["string", { t: "action.send", text: "hello" }],
      ["string", { t: "action.send", text: "pic", attachmentIds: ["u1"] }],
      [
        "string",
        {
          t: "action.attach.begin",
          uploadId: "u1",
          filename: "a.png",
          sizeBytes: 400000,
          mime: "image/png",
        },
      ],
      ["string", { t: "action.attach.chunk", uploadId: "u1", chunkSeq: 2, data: "AAAA" }],
      ["string", { t: "action.attach.end", uploadId: "u1" }],
      ["undefined", { t: "action.attach.cancel", uploadId: "u1" }],
      ["undefined", { t: "action.setUserVolume", userId: "usr", volume: 56 }],
      ["undefined", { t: "action.setShareVolume", streamId: "st", volume: 100 }],
      ["undefined", { t: "action.setOutputVolume", volume: 0 }],
      ["undefined", { t: "action.setInputVolume", volume: 100 }],
      ["undefined", { t: "action.toggleMute" }],
      ["undefined", { t: "action.toggleDeafen" }],
      ["string", { t: "action.leave" }],
      ["string", { t: "action.watchShare", streamId: "st", on: false }],
      ["string", { t: "action.shareCurrent", on: true }],
      ["string", { t: "action.blacklistCurrent", exe: "C:\\g\\game.exe", title: "Game" }],
      ["undefined", { t: "action.prefs", patch: { opacity: { voiceBg: 0.3 } } }],
      ["undefined", { t: "log", level: "info", msg: "stage: avatar loaded via hudcache" }],
    ]);
    // Notifications hold no table entry; the nine requests wait for acks.
    expect(table.size).toBe(9);
  });

  it("a notification that cannot be sent is logged and forgotten", async () => {
    host.on("hud_ipc_send", () => {
      throw "no IPC connection";
    });
    createActions(table).toggleMute();
    await flush();
    expect(warn).toHaveBeenCalledWith(
      "[hud] could not send action.toggleMute:",
      "no IPC connection",
    );
    expect(table.size).toBe(0);
  });
});
