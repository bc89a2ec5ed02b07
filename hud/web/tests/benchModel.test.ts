import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BenchModel } from "../src/bench/benchModel";
import { judge, ViewportCheck, type PageMetrics } from "../src/bench/viewportCheck";
import { createHost } from "../src/runtime/host";
import { FakeHost, flush } from "./fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost().install();
});
afterEach(() => vi.useRealTimers());

/** A command answer the test releases when it wants. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

const page = (width: number, height: number, dpr = 1): PageMetrics => ({
  width,
  height,
  dpr,
  docWidth: width,
  docHeight: height,
});

describe("viewport judgement", () => {
  it("confirms a divergence only when the same page size diverged twice in a row", () => {
    const os = { width: 1000, height: 640 };
    const first = judge(page(960, 640), os, null);
    expect(first).toMatchObject({ diverged: true, confirmed: false });
    const second = judge(page(960, 640), os, first);
    expect(second).toMatchObject({ diverged: true, confirmed: true });
    // The page changed size in between: a new divergence starts unconfirmed.
    const moved = judge(page(961, 640), os, second);
    expect(moved).toMatchObject({ diverged: true, confirmed: false });
    // A window size that could not be read is no divergence.
    expect(judge(page(960, 640), null, second)).toMatchObject({
      diverged: false,
      confirmed: false,
    });
    // Back in line: nothing to highlight.
    expect(judge(page(960, 640), { width: 960, height: 640 }, second)).toMatchObject({
      diverged: false,
      confirmed: false,
    });
  });

  it("only the newest of overlapping measurements lands", async () => {
    const reads = [deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    host.on("hud_window_state", () => reads[call++].promise);
    let width = 960;
    const check = new ViewportCheck({
      host: createHost(),
      metrics: () => page(width, 640),
      onError: () => {},
    });
    const older = check.measure();
    width = 800;
    const newer = check.measure();
    reads[1].resolve({ size: { width: 800, height: 640 } });
    await newer;
    reads[0].resolve({ size: { width: 5000, height: 640 } });
    await older;
    expect(check.value.value).toMatchObject({ width: 800, os: { width: 800 }, diverged: false });
  });
});

describe("bench model", () => {
  function answerAll(over: Record<string, () => unknown> = {}) {
    const answers: Record<string, () => unknown> = {
      hud_window_state: () => ({ size: { width: 960, height: 640 } }),
      hud_monitors: () => [],
      hud_attach_state: () => ({ attached: null, reason: "notVisible", firstAttach: false }),
      hud_input_state: () => ({ hotkey: null }),
      hud_settings: () => ({ hotkey: "F9", blacklist: [], startupHint: false, appExe: null }),
      hud_ipc_status: () => ({ connected: false, framesReceived: 1 }),
      ...over,
    };
    for (const [command, answer] of Object.entries(answers)) host.on(command, answer);
  }

  it("a slow refresh never overwrites a newer one, and an attach event beats a read", async () => {
    const slow = deferred<unknown>();
    let ipcCalls = 0;
    answerAll({
      hud_ipc_status: () =>
        ipcCalls++ === 0 ? slow.promise : { connected: true, framesReceived: 2 },
    });
    const model = new BenchModel(createHost());
    const stop = model.start(() => () => {});
    await flush();
    await model.refresh();
    expect(model.ipc.value).toMatchObject({ framesReceived: 2 });
    slow.resolve({ connected: false, framesReceived: 1 });
    await flush();
    expect(model.ipc.value).toMatchObject({ framesReceived: 2 });

    // The read starts, the event comes, then the read's older answer arrives.
    const read = deferred<unknown>();
    host.on("hud_attach_state", () => read.promise);
    const refreshing = model.refresh();
    host.emit("hud://attach", { attached: null, reason: "ownApp", firstAttach: true });
    read.resolve({ attached: null, reason: "notVisible", firstAttach: false });
    await refreshing;
    expect(model.attach.value).toMatchObject({ reason: "ownApp", firstAttach: true });
    stop();
  });

  it("refreshes every second until stopped and lists frames newest first", async () => {
    vi.useFakeTimers();
    answerAll();
    const model = new BenchModel(createHost());
    let deliver!: (frame: unknown, n: number) => void;
    let reset!: () => void;
    const stop = model.start((onFrame, onReset) => {
      deliver = onFrame;
      reset = onReset;
      return () => {};
    });
    const reads = () => host.calls.filter((c) => c.command === "hud_ipc_status").length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(reads()).toBe(4);
    deliver({ t: "a" }, 1);
    deliver({ t: "b" }, 2);
    deliver("not an object", 3);
    expect(model.frames.value.map((f) => f.t)).toEqual(["?", "b", "a"]);
    reset();
    expect(model.frames.value).toEqual([]);
    stop();
    await vi.advanceTimersByTimeAsync(3000);
    expect(reads()).toBe(4);
    expect(host.listenerCount("hud://attach")).toBe(0);
  });
});
