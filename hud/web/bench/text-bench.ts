// The text chat widget's speed figures, in headless Chromium (software
// raster and compositing: no GPU here):
//  - parse + draw of a typical 140-character message (median µs of the page's
//    main-thread CPU time);
//  - a burst of 50 messages a second for 10 s in passive mode: CPU time of
//    the page's renderer process (every thread: script, style, layout and
//    paint on the main thread, raster workers, compositor), its main thread
//    on its own, and the GPU process that composites the screen; then the same
//    burst again with a frame counter for animation frames later than two
//    frame intervals; and the floor: a bare page in the same Chromium
//    appending plain text rows at the same rate;
//  - 1000 messages with the panel open (the store keeps the last 100), then
//    the log scrolled from top to bottom: long tasks over 50 ms;
//  - the parser's time at ten times the input, per input shape (linear: ≈ 10).
// Prints figures only, with the load average (the machine is shared); goals
// are ≤ 50 µs per message, ≤ 5 % of a core, no long task over 50 ms.
//
//   npm run bench:text [-- --trace] [-- --profile] [-- --only=rows,burst,panel,parse]
//     --trace: one more burst, traced, with the CPU time per thread and part;
//     --profile: a sampled CPU profile of the row draws, by function.

import { loadavg } from "node:os";
import { SourceMap } from "node:module";
import { fileURLToPath } from "node:url";
import { build as esbuild } from "esbuild";
import { FakeForwarder, FakeHost } from "../tests/fakeHost";
import { hello, history, message, messageNew, roster, sessionStart } from "../tests/frames";
import type { CDPSession, Page } from "playwright-core";
import { launchChromium, ServedPage, type OpenedPage } from "../tests/browser/servedPage";

const kTypical =
  "**gg** everyone, the boss is behind the ||north door||, bring `potions` and " +
  "meet at https://example.com/map @Bob 跑過去了 ~~maybe~~ {sticker:abcd}";

function chat(i: number, content = kTypical) {
  return message(`b${i}`, {
    content: `${content} #${i}`,
    author: { id: `u${i % 4}`, name: `Player ${i % 4}` },
    createdAt: new Date(Date.UTC(2026, 11, 16, 8, 0, i)).toISOString(),
  });
}

function sessionHost(panelOpen: boolean) {
  const host = new FakeHost();
  host.on("hud_window_state", () => ({ bench: false, stage: false, panelOpen }));
  host.on("hud_attach_state", () => ({ attached: null, reason: null, firstAttach: false }));
  host.on("hud_set_content", () => null);
  host.on("hud_report_viewport", () => null);
  host.on("hud_ipc_send", () => null);
  const fwd = new FakeForwarder(host);
  fwd.keep(hello());
  fwd.keep(sessionStart("s1", { channelName: "raid" }));
  fwd.keep(roster("s1", []));
  fwd.keep(history("s1", []));
  return { host, fwd };
}

/** The one-minute load average, for reading figures taken on a shared machine. */
function loadAverage(): string {
  return loadavg()[0].toFixed(1);
}

interface BurstFigures {
  wall: number;
  /** % of one core: all renderer processes, the page's main thread and its parts, the GPU process. */
  renderer: number;
  main: number;
  script: number;
  style: number;
  layout: number;
  gpu: number;
  rows: number;
  frames: number[];
  late: number;
  interval: number;
}

/**
 * 500 messages at 50 a second into a passive page. The frames are handed to
 * the page up front and emitted by a timer inside it, one per task as the
 * window shell delivers events, so that the bench's own traffic with
 * Chromium is not counted as the page's work.
 */
async function passiveBurst(
  openPage: (host: FakeHost) => Promise<OpenedPage>,
  countFrames: boolean,
  traced = false,
): Promise<BurstFigures & { trace?: Buffer }> {
  const { host, fwd } = sessionHost(false);
  const { page } = await openPage(host);
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount);
  await new Promise((ok) => setTimeout(ok, 1500));
  const frames = Array.from({ length: 500 }, (_, i) => {
    const frame = messageNew("s1", chat(i));
    return { n: fwd.keep(frame), frame };
  });
  await page.evaluate((frames) => {
    (window as unknown as { __burst: unknown[] }).__burst = frames;
  }, frames);
  const figures = await measureBurst(
    page,
    `new Promise((done) => {
      const frames = window.__burst;
      const t0 = performance.now();
      let i = 0;
      const step = () => {
        window.__emit("hud://ipc", frames[i++]);
        if (i === frames.length) return done();
        setTimeout(step, Math.max(0, t0 + i * 20 - performance.now()));
      };
      step();
    })`,
    countFrames,
    traced,
  );
  const rows = await page.locator("#hud-text [data-message]").count();
  await page.context().close();
  return { ...figures, rows };
}

/**
 * The floor under the burst figure: a bare page in the same Chromium that
 * appends a row of plain text (the typical message, no markup) 50 times a
 * second into a box of the widget's size, keeping the last 8 rows as the
 * ticker does; with `slideIn` each new row slides in as the widget's do.
 */
async function floorBurst(served: ServedPage, slideIn: boolean): Promise<BurstFigures> {
  const context = await served.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  await page.setContent(`<!doctype html>
    <style>
      body { margin: 0; background: transparent; }
      #box {
        position: absolute; left: 8px; bottom: 8px; width: 378px; max-height: 259px;
        display: flex; flex-direction: column; justify-content: flex-end; overflow: hidden;
        font: 14px/1.35 sans-serif; color: #fff; background: rgb(20 21 24 / 0.5);
        border-radius: 10px;
      }
      #box > div { padding: 6px 8px 0; overflow-wrap: break-word; }
      @keyframes slide { from { opacity: 0; transform: translateY(6px); } }
      .slide { animation: slide 0.15s ease-out; }
    </style>
    <div id="box"></div>`);
  await new Promise((ok) => setTimeout(ok, 1500));
  const figures = await measureBurst(
    page,
    `new Promise((done) => {
      const box = document.getElementById("box");
      const text = ${JSON.stringify(kTypical)};
      const t0 = performance.now();
      let i = 0;
      const step = () => {
        const row = document.createElement("div");
        if (${slideIn}) row.className = "slide";
        row.textContent = "Player " + (i % 4) + ": " + text + " #" + i;
        box.append(row);
        if (box.childElementCount > 8) box.firstElementChild.remove();
        if (++i === 500) return done();
        setTimeout(step, Math.max(0, t0 + i * 20 - performance.now()));
      };
      step();
    })`,
    false,
  );
  await context.close();
  return { ...figures, rows: 8 };
}

/** Runs `burst` (a script that answers a promise) in `page` and measures it. */
async function measureBurst(
  page: Page,
  burst: string,
  countFrames: boolean,
  traced = false,
): Promise<Omit<BurstFigures, "rows"> & { trace?: Buffer }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const metrics = async () =>
    new Map((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const browserCdp = await page.context().browser()!.newBrowserCDPSession();
  const processes = async () =>
    (await browserCdp.send("SystemInfo.getProcessInfo")).processInfo.reduce(
      (sum, p) => sum.set(p.type, (sum.get(p.type) ?? 0) + p.cpuTime),
      new Map<string, number>(),
    );
  if (countFrames) {
    // A string, so that the bundler adds no helpers the page lacks.
    await page.evaluate(`(() => {
      window.__frames = [];
      window.__stop = false;
      const tick = (t) => {
        window.__frames.push(t);
        if (!window.__stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    })()`);
  }
  const browser = page.context().browser()!;
  if (traced) await browser.startTracing(page, { categories: kTraceCategories });
  const m0 = await metrics();
  const p0 = await processes();
  const t0 = Date.now();
  await page.evaluate(burst);
  const wall = (Date.now() - t0) / 1000;
  const p1 = await processes();
  const m1 = await metrics();
  const trace = traced ? await browser.stopTracing() : undefined;
  await browserCdp.detach();
  const share = (seconds: number) => (seconds / wall) * 100;
  const delta = (name: string) => share((m1.get(name) ?? 0) - (m0.get(name) ?? 0));
  const used = (type: string) => share((p1.get(type) ?? 0) - (p0.get(type) ?? 0));
  const counted = countFrames
    ? await page.evaluate(() => {
        const w = window as unknown as { __frames: number[]; __stop: boolean };
        w.__stop = true;
        return w.__frames;
      })
    : [];
  const gaps = counted.slice(1).map((t, i) => t - counted[i]);
  const interval = [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)] ?? 16.7;
  return {
    wall,
    renderer: used("renderer"),
    main: delta("TaskDuration"),
    script: delta("ScriptDuration"),
    style: delta("RecalcStyleDuration"),
    layout: delta("LayoutDuration"),
    gpu: used("GPU"),
    frames: counted,
    late: gaps.filter((g) => g > 2 * interval).length,
    interval,
    trace,
  };
}

const kTraceCategories = ["toplevel", "devtools.timeline", "blink", "cc", "viz", "v8"];

/** Main-thread trace events by the part of the page's work they are. */
const kWorkOf: [RegExp, string][] = [
  [/^(FunctionCall|RunMicrotasks|EvaluateScript|TimerFire|V8\.Execute|v8\.)/, "script"],
  [/GC|garbage/i, "garbage collection"],
  [/recalcStyle|rebuildLayoutTree|updateStyle|UpdateLayoutTree/, "style"],
  [/performLayout|^Layout$|ShapeText/, "layout"],
  [/PaintArtifactCompositor|^Commit$|UpdateLayer|CompositingInputs/, "compositing"],
  [/Paint/, "paint"],
];

interface TraceEvent {
  ph?: string;
  name: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
  cat?: string;
  args?: { name?: string };
}

/**
 * Where the burst's CPU time went, from a trace: per thread of the page's
 * renderer and the GPU process, and the main thread's own time by part.
 */
function traceBreakdown(buffer: Buffer, wall: number): string[] {
  const parsed = JSON.parse(buffer.toString()) as { traceEvents: TraceEvent[] } | TraceEvent[];
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const threadName = new Map<string, string>();
  const processName = new Map<number, string>();
  for (const e of events) {
    if (e.ph !== "M") continue;
    if (e.name === "thread_name") threadName.set(`${e.pid}:${e.tid}`, e.args?.name ?? "");
    if (e.name === "process_name") processName.set(e.pid, e.args?.name ?? "");
  }
  const cpu = new Map<string, number>();
  for (const e of events) {
    if (e.ph !== "X" || e.tdur === undefined || !e.cat?.includes("toplevel")) continue;
    const process = processName.get(e.pid) ?? "";
    if (process !== "Renderer" && process !== "GPU Process") continue;
    const thread = threadName.get(`${e.pid}:${e.tid}`) ?? "";
    const key = `${process === "Renderer" ? "renderer" : "GPU"} ${thread.replace(/\d+$/, "")}`;
    cpu.set(key, (cpu.get(key) ?? 0) + e.tdur);
  }
  const pct = (us: number) => ((us / 1e6 / wall) * 100).toFixed(1);
  const lines = [...cpu]
    .sort((a, b) => b[1] - a[1])
    .filter(([, us]) => us / 1e6 / wall >= 0.001)
    .map(([thread, us]) => `  ${thread}: ${pct(us)} %`);
  // Self time of each main-thread event: its own time minus its children's.
  let main = "";
  for (const [key, name] of threadName) if (name === "CrRendererMain") main ||= key;
  const own = events
    .filter((e) => e.ph === "X" && e.tdur !== undefined && `${e.pid}:${e.tid}` === main)
    .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  const parts = new Map<string, number>();
  const stack: TraceEvent[] = [];
  const partOf = (name: string) => kWorkOf.find(([re]) => re.test(name))?.[1] ?? "other";
  for (const e of own) {
    while (stack.length && stack.at(-1)!.ts + (stack.at(-1)!.dur ?? 0) <= e.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent) parts.set(partOf(parent.name), (parts.get(partOf(parent.name)) ?? 0) - e.tdur!);
    parts.set(partOf(e.name), (parts.get(partOf(e.name)) ?? 0) + e.tdur!);
    stack.push(e);
  }
  const split = [...parts]
    .sort((a, b) => b[1] - a[1])
    .map(([part, us]) => `${part} ${pct(us)}`)
    .join(", ");
  return [...lines, `  main thread by part (%): ${split}`];
}

const kRowScript = "text-row-bench.js";

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number };
}

/**
 * A sampled CPU profile of drawing every row 10 times; prints the functions
 * with the most self time, named by their place in the sources.
 */
async function profileRows(
  cdp: CDPSession,
  page: Page,
  count: number,
  rawMap: string,
): Promise<string[]> {
  const map = new SourceMap(JSON.parse(rawMap));
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 20 });
  await cdp.send("Profiler.start");
  for (let round = 0; round < 10; round++) {
    await page.evaluate((count) => {
      const w = window as unknown as {
        rows: unknown[];
        textRow: { drawRow: (m: unknown, into: HTMLElement, panel: boolean) => void };
      };
      for (let k = 0; k < count; k++)
        w.textRow.drawRow(w.rows[k], document.createElement("div"), false);
    }, count);
  }
  const { profile } = await cdp.send("Profiler.stop");
  await cdp.send("Profiler.disable");
  const nodes = new Map<number, ProfileNode>(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  const deltas = profile.timeDeltas ?? [];
  let total = 0;
  profile.samples?.forEach((id, i) => {
    const next = deltas[i + 1] ?? 0;
    const frame = nodes.get(id)!.callFrame;
    if (frame.functionName === "(idle)" || frame.functionName === "(program)") return;
    let where = frame.functionName || "(anonymous)";
    if (frame.url === kRowScript) {
      const entry = map.findEntry(frame.lineNumber, frame.columnNumber) as {
        originalSource?: string;
        originalLine?: number;
      };
      if (entry.originalSource) {
        const file = entry.originalSource
          .replace(/^.*node_modules\//, "")
          .replace(/^(\.\.\/)+/, "");
        where = `${where} ${file}:${(entry.originalLine ?? 0) + 1}`;
      }
    } else if (frame.url) {
      where = `${where} ${frame.url}`;
    }
    self.set(where, (self.get(where) ?? 0) + next);
    total += next;
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
  return [
    `profile of the row draws (${(total / 1000).toFixed(0)} ms sampled), self time by function:`,
    ...top.map(([where, us]) => `  ${((us / total) * 100).toFixed(1).padStart(5)} %  ${where}`),
  ];
}

/**
 * Parse time at ten times the input, per input shape (each a unit repeated
 * to 10 000 and to 100 000 characters: about the largest message a 1 MiB
 * frame carries in UTF-16 terms). A linear parser stays near 10; one that
 * rescans is near 100. Main-thread CPU time of a bare page with the parser,
 * so that time the shared machine spends elsewhere does not count.
 */
async function parseScaling(): Promise<string[]> {
  const bundle = await esbuild({
    entryPoints: [fileURLToPath(new URL("../src/chat/markup.ts", import.meta.url))],
    bundle: true,
    format: "iife",
    globalName: "tirnMarkup",
    write: false,
    target: "es2022",
  });
  // A young generation of fixed size, so that both input sizes meet the
  // same garbage collector rather than a heap that grows by steps.
  const browser = await launchChromium([
    "--js-flags=--min-semi-space-size=32 --max-semi-space-size=32",
  ]);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent("<!doctype html><title>parser</title>");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const units = [
    "**",
    "**a ",
    "||a ",
    "`",
    "~",
    "{font:",
    "{font:a}",
    "{sticker:",
    "http://",
    "@",
    "- a\n",
    "```\n",
    "> q\n",
    "1.  ",
    "a **b** ||c|| `d` ~~e~~ https://x.y/z @m {sticker:abcd} {font:Serif}f{/font}\n",
  ];
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const cpuSeconds = async () =>
    (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration")!
      .value;
  /** CPU milliseconds per parse of the prepared input `key`. */
  const sample = async (key: string, reps: number) => {
    const before = await cpuSeconds();
    await page.evaluate(
      `for (let i = 0; i < ${reps}; i++) window.tirnMarkup.parseMarkup(window.inputs[${JSON.stringify(key)}])`,
    );
    return (((await cpuSeconds()) - before) * 1000) / reps;
  };
  const lines = [
    "parse time at ten times the input (100 000 / 10 000 characters; linear ≈ 10, goal ≤ 12):",
  ];
  for (const unit of units) {
    // Flat copies, as strings from JSON frames are.
    await page.evaluate(
      `window.inputs = ((unit) => {
        const make = (n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
        return { small: JSON.parse(JSON.stringify(make(10000))), large: JSON.parse(JSON.stringify(make(100000))) };
      })(${JSON.stringify(unit)})`,
    );
    // Warm up, then the best of five samples of each size, taken in turn; a
    // round more (up to four) while the ratio is above the goal, as the
    // shared machine can disturb one round (a rescanning parser is slow in
    // every round).
    await sample("small", 20);
    await sample("large", 2);
    let ratio = Infinity;
    let rounds = 0;
    while (rounds < 4 && ratio > 12) {
      rounds++;
      let small = Infinity;
      let large = Infinity;
      for (let k = 0; k < 5; k++) {
        small = Math.min(small, await sample("small", 40));
        large = Math.min(large, await sample("large", 4));
      }
      ratio = Math.min(ratio, large / small);
    }
    lines.push(`  ${JSON.stringify(unit).padEnd(24)} ${ratio.toFixed(2)}  (${rounds} rounds)`);
  }
  await browser.close();
  return lines;
}

/** `--only=rows,burst,panel,parse` runs some parts only. */
function want(part: string): boolean {
  const only = process.argv.find((a) => a.startsWith("--only="));
  return !only || only.slice(7).split(",").includes(part);
}

async function main(): Promise<void> {
  const served = new ServedPage();
  await served.start();
  // Media from the served folder, at the viewport the figures were first taken at.
  const openPage = (host: FakeHost) =>
    served.open(host, { viewport: { width: 1280, height: 720 }, locale: "en", cache: "served" });
  try {
    console.log(`typical message: ${[...kTypical].length} code points`);

    if (want("parse")) for (const line of await parseScaling()) console.log(line);

    if (want("rows")) {
      // 1. Parse + draw one row.
      const bundle = await esbuild({
        entryPoints: [fileURLToPath(new URL("textRowEntry.tsx", import.meta.url))],
        bundle: true,
        format: "iife",
        globalName: "textRow",
        jsx: "automatic",
        jsxImportSource: "preact",
        write: false,
        target: "es2022",
        // Names in the profile come from the sources, through the packages' own maps.
        sourcemap: "external",
        outdir: "out",
      });
      const script = bundle.outputFiles.find((f) => f.path.endsWith(".js"))!.text;
      const map = bundle.outputFiles.find((f) => f.path.endsWith(".map"))!.text;
      {
        const context = await served.newContext();
        const page = await context.newPage();
        await page.setContent("<!doctype html><div id=r></div>");
        await page.addScriptTag({ content: `${script}\n//# sourceURL=${kRowScript}` });
        const rows = Array.from({ length: 2200 }, (_, i) => ({
          ...chat(i),
          editedAt: null,
          isSpoiler: false,
          replyTo: null,
          attachments: [],
          stickers: [],
          mentionsMe: false,
          mentionsEveryone: false,
          system: false,
          author: { id: `u${i % 4}`, name: `Player ${i % 4}`, avatar: null, borderColor: null },
        }));
        await page.evaluate((rows) => {
          (window as unknown as { rows: unknown[] }).rows = rows;
        }, rows);
        // CPU time of the page's main thread as well as the page clock: on a
        // shared machine the clock also counts time the thread waited for a core.
        const cdp = await context.newCDPSession(page);
        await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
        const cpuSeconds = async () =>
          (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration")!
            .value;
        // Batches of 50 rows: the page clock is too coarse for one row.
        const wall: number[] = [];
        const cpu: number[] = [];
        for (let i = 0; i + 50 <= rows.length; i += 50) {
          const before = await cpuSeconds();
          const ms = await page.evaluate((i) => {
            const w = window as unknown as {
              rows: unknown[];
              textRow: { drawRow: (m: unknown, into: HTMLElement, panel: boolean) => void };
            };
            const t0 = performance.now();
            for (let k = i; k < i + 50; k++) {
              w.textRow.drawRow(w.rows[k], document.createElement("div"), false);
            }
            return performance.now() - t0;
          }, i);
          const cpuMs = ((await cpuSeconds()) - before) * 1000;
          // The first batches warm the engine up.
          if (i >= 200) {
            wall.push((ms * 1000) / 50);
            cpu.push((cpuMs * 1000) / 50);
          }
        }
        // The parse alone, to tell its share from the drawing's.
        const parse: number[] = [];
        for (let round = 0; round < 20; round++) {
          const before = await cpuSeconds();
          await page.evaluate(() => {
            const w = window as unknown as {
              rows: unknown[];
              textRow: { parseRow: (m: unknown) => unknown };
            };
            for (const m of w.rows) w.textRow.parseRow(m);
          });
          if (round >= 4) parse.push((((await cpuSeconds()) - before) * 1e6) / rows.length);
        }
        if (process.argv.includes("--profile")) {
          for (const line of await profileRows(cdp, page, rows.length, map)) console.log(line);
        }
        const q = (xs: number[], p: number) =>
          [...xs].sort((a, b) => a - b)[Math.floor(p * (xs.length - 1))].toFixed(1);
        console.log(
          `parse + draw of one passive row: CPU median ${q(cpu, 0.5)} µs, p90 ${q(cpu, 0.9)} µs; ` +
            `page clock median ${q(wall, 0.5)} µs, p90 ${q(wall, 0.9)} µs ` +
            `over batches of 50 (goal ≤ 50 µs)`,
        );
        console.log(
          `of which the parse (shortened as a passive row): CPU median ${q(parse, 0.5)} µs, ` +
            `p90 ${q(parse, 0.9)} µs per message`,
        );
        await context.close();
      }
    }

    if (want("burst")) {
      // 2. A burst of 50 messages a second for 10 s, passive: once for the CPU
      // time with nothing of the bench's own running in the page, once more
      // with a frame counter for late animation frames.
      const burst = await passiveBurst(openPage, false);
      console.log(
        `burst, 50 messages/s for ${burst.wall.toFixed(1)} s, passive (load ${loadAverage()}): ` +
          `page's renderer process ${burst.renderer.toFixed(1)} % of one core (goal ≤ 5 %), ` +
          `of which its main thread ${burst.main.toFixed(1)} % ` +
          `(script ${burst.script.toFixed(1)}, style ${burst.style.toFixed(1)}, ` +
          `layout ${burst.layout.toFixed(1)}); GPU process (display compositor, ` +
          `shared by every page) ${burst.gpu.toFixed(1)} %; ${burst.rows} rows on screen at the end`,
      );
      for (const slideIn of [false, true]) {
        const floor = await floorBurst(served, slideIn);
        console.log(
          `floor: a bare page appending a plain text row 50 times a second` +
            `${slideIn ? ", sliding in" : ""} (load ${loadAverage()}): ` +
            `renderer process ${floor.renderer.toFixed(1)} %, its main thread ` +
            `${floor.main.toFixed(1)} %; GPU process ${floor.gpu.toFixed(1)} %`,
        );
      }
      if (process.argv.includes("--trace")) {
        const traced = await passiveBurst(openPage, false, true);
        console.log(`burst traced (tracing adds its own cost), % of one core by thread:`);
        for (const line of traceBreakdown(traced.trace!, traced.wall)) console.log(line);
      }
      const framed = await passiveBurst(openPage, true);
      console.log(
        `burst with a frame counter: ${framed.frames.length} animation frames, ` +
          `${framed.late} later than two intervals (${framed.interval.toFixed(1)} ms)`,
      );
    }

    if (want("panel")) {
      // 3. 1000 messages with the panel open, then scrolling the log.
      {
        const { host, fwd } = sessionHost(true);
        const { page } = await openPage(host);
        await page.locator("#hud-text [data-log]").waitFor();
        await page.evaluate(() => {
          const w = window as unknown as { __long: number[] };
          w.__long = [];
          new PerformanceObserver((list) => {
            for (const e of list.getEntries()) w.__long.push(e.duration);
          }).observe({ type: "longtask", buffered: false });
        });
        const t0 = Date.now();
        for (let i = 0; i < 1000; i++) fwd.forward(messageNew("s1", chat(i)));
        await page.waitForFunction(
          () => document.querySelector("#hud-text [data-message='b999']") !== null,
          undefined,
          { timeout: 120_000 },
        );
        const fill = (Date.now() - t0) / 1000;
        const rows = await page.locator("#hud-text [data-message]").count();
        const longDuringFill = await page.evaluate(() =>
          (window as unknown as { __long: number[] }).__long.splice(0),
        );
        const log = page.locator("#hud-text [data-log]");
        await log.evaluate((el) => (el.scrollTop = 0));
        for (let k = 0; k < 60; k++) {
          await log.evaluate((el) => el.scrollBy(0, 120));
          await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => ok(null))));
        }
        const longScroll = await page.evaluate(
          () => (window as unknown as { __long: number[] }).__long,
        );
        const max = (xs: number[]) => (xs.length ? Math.max(...xs).toFixed(0) : "0");
        console.log(
          `panel: 1000 messages delivered in ${fill.toFixed(1)} s, ${rows} rows kept; ` +
            `long tasks while filling: ${longDuringFill.length} (max ${max(longDuringFill)} ms); ` +
            `while scrolling: ${longScroll.length} (max ${max(longScroll)} ms, goal none over 50 ms)`,
        );
        await page.context().close();
      }
    }
  } finally {
    await served.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
