// Benchmark of the page's frame path: a full 4096-frame backlog read at
// start-up, then 5000 live chat frames, each through the intake, the
// dispatcher and the store. Prints figures; asserts nothing.
//
//   npm run bench            (runs: 5 measured after 1 warm-up)
//   BENCH_RUNS=20 npm run bench

import { performance } from "node:perf_hooks";

// The bridge looks for the host on `window`; in Node the global object stands in.
(globalThis as { window?: unknown }).window ??= globalThis;

const { FakeForwarder, FakeHost } = await import("../tests/fakeHost");
const { startIntake } = await import("../src/runtime/hudRuntime");
const { RequestTable } = await import("../src/runtime/requests");
const { PageStore } = await import("../src/store/store");

const kBacklogFrames = 4096;
const kLiveFrames = 5000;
const kRosterSize = 12;
const kHistorySize = 50;

const user = (i: number) => ({
  id: `u${i % kRosterSize}`,
  name: `Player ${i % kRosterSize}`,
  avatar: `C:\\Users\\p\\AppData\\Local\\TirnSpace\\cache\\s1\\avatar-${i % kRosterSize}.png`,
  borderColor: "#5865f2",
});

let nextMessage = 0;
const chat = () => {
  const i = nextMessage++;
  return {
    t: "message.new",
    sessionId: "s1",
    message: {
      id: `m${i}`,
      channelId: "c1",
      content: `message ${i}: a line of chat text with {sticker:st${i % 7}abc} in it`,
      createdAt: new Date(Date.UTC(2026, 11, 16, 8, 0, i % 60)).toISOString(),
      author: user(i),
      attachments:
        i % 5 === 0
          ? [{ index: 0, kind: "image", filename: "a.png", local: null, pending: true }]
          : [],
      stickers: [{ id: `st${i % 7}abc`, local: null, pending: true, width: 64, height: 64 }],
      mentionsMe: i % 17 === 0,
    },
  };
};

function backlogStory(): Record<string, unknown>[] {
  const frames: Record<string, unknown>[] = [
    { t: "hello", self: user(0), server: { app: "tirnApp", version: "1.0.0" }, mode: "spawn" },
    { t: "settings", settings: { scale: "large" } },
    {
      t: "session.start",
      session: { id: "s1", cacheRoot: "C:\\cache\\s1", channelName: "general" },
    },
    {
      t: "roster",
      sessionId: "s1",
      entries: Array.from({ length: kRosterSize }, (_, i) => ({ user: user(i) })),
    },
    {
      t: "history",
      sessionId: "s1",
      messages: Array.from({ length: kHistorySize }, () => chat().message),
    },
  ];
  while (frames.length < kBacklogFrames) frames.push(chat());
  return frames;
}

interface Figures {
  backlogMs: number;
  liveMs: number;
  /** CPU time of this process: unlike wall time, not inflated by other work on the machine. */
  backlogCpuMs: number;
  liveCpuMs: number;
}

const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

async function runOnce(): Promise<Figures> {
  nextMessage = 0;
  const host = new FakeHost().install();
  host.on("hud_ipc_send", () => null);
  const fwd = new FakeForwarder(host);
  for (const frame of backlogStory()) fwd.keep(frame);
  if (fwd.backlog.length !== kBacklogFrames)
    throw new Error(`backlog holds ${fwd.backlog.length} frames`);
  const live = Array.from({ length: kLiveFrames }, (_, i) => ({ n: fwd.n + 1 + i, frame: chat() }));

  const store = new PageStore();
  const deps = { store, requests: new RequestTable(), reload: () => {} };
  const c0 = cpuMs();
  const t0 = performance.now();
  const { intake, started } = startIntake(deps as Parameters<typeof startIntake>[0]);
  await started;
  const t1 = performance.now();
  const c1 = cpuMs();
  // Live frames go straight to the page: the host's own bookkeeping is not
  // part of what this measures.
  for (const payload of live) host.emit("hud://ipc", payload);
  const t2 = performance.now();
  const c2 = cpuMs();
  intake.stop();

  const s = store.get();
  if (
    !s.connected ||
    s.messages?.length !== 100 ||
    s.messages.at(-1)?.id !== `m${nextMessage - 1}`
  ) {
    throw new Error("the store did not end where the frames lead");
  }
  return { backlogMs: t1 - t0, liveMs: t2 - t1, backlogCpuMs: c1 - c0, liveCpuMs: c2 - c1 };
}

const runs = Math.max(1, Number(process.env.BENCH_RUNS ?? 5));
await runOnce(); // warm-up: JIT and module initialisation
const results: Figures[] = [];
for (let i = 0; i < runs; i++) results.push(await runOnce());

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v: number) => v.toFixed(2).padStart(8);
const us = (v: number, n: number) => ((v * 1000) / n).toFixed(2).padStart(8);

console.log(
  `HUD page frame path: ${kBacklogFrames}-frame backlog + ${kLiveFrames} live chat frames, ${runs} runs (wall time; CPU time in brackets)`,
);
console.log(
  "run   backlog ms  µs/frame      live ms  µs/frame     total ms   [cpu backlog ms  live ms]",
);
results.forEach((r, i) => {
  console.log(
    `${String(i + 1).padStart(3)}  ${ms(r.backlogMs)}  ${us(r.backlogMs, kBacklogFrames)}   ${ms(r.liveMs)}  ${us(r.liveMs, kLiveFrames)}   ${ms(r.backlogMs + r.liveMs)}   [${ms(r.backlogCpuMs)} ${ms(r.liveCpuMs)}]`,
  );
});
const mb = median(results.map((r) => r.backlogMs));
const ml = median(results.map((r) => r.liveMs));
const cb = median(results.map((r) => r.backlogCpuMs));
const cl = median(results.map((r) => r.liveCpuMs));
console.log(
  `median: backlog ${mb.toFixed(2)} ms (${us(mb, kBacklogFrames).trim()} µs/frame, cpu ${cb.toFixed(2)} ms), ` +
    `live ${ml.toFixed(2)} ms (${us(ml, kLiveFrames).trim()} µs/frame, cpu ${cl.toFixed(2)} ms), ` +
    `total ${(mb + ml).toFixed(2)} ms; goal: backlog ≤ 100 ms`,
);
