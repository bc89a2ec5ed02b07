// What opening the panel costs the page, in headless Chromium (software
// raster): a 1920×1080 window with 10 members and 12 messages pinned, then
// `hud://panel` {open: true}, as the host emits it on the hotkey. Figures:
// the page clock from the event to the first frame that draws the opened
// panel (the second animation frame after the event: the first runs before
// that frame is painted), and the main thread's CPU time in between, split
// into script, style and layout. Beside it the floor: the same page showing
// an already-built element of the window's size (a hidden box made visible).
// Prints figures only, with the load average (the machine is shared); the
// goal is key → panel drawn ≤ 1.5 × the floor.
//
//   npm run bench:panel [-- --opens=N]

import { loadavg } from "node:os";
import type { CDPSession, Page } from "playwright-core";
import { attachedHost } from "../tests/fakeHost";
import { entry, hello, history, message, roster, sessionStart, user } from "../tests/frames";
import { ServedPage } from "../tests/browser/servedPage";

const kOpens = Number(process.argv.find((a) => a.startsWith("--opens="))?.slice(8) ?? 15);

function panelHost() {
  const { host, fwd } = attachedHost({ stage: true, panelOpen: false, exe: "/games/quest" });
  const members = Array.from({ length: 10 }, (_, i) =>
    entry(`u${i}`, { user: user(`u${i}`, { name: `Member ${i}` }) }),
  );
  const messages = Array.from({ length: 12 }, (_, i) =>
    message(`m${i}`, {
      author: { id: `u${i % 4}`, name: `Member ${i % 4}` },
      createdAt: new Date(Date.UTC(2026, 11, 16, 8, i)).toISOString(),
      content: `message ${i}: **on my way** to the ||north|| gate, see https://example.com/${i}`,
    }),
  );
  for (const frame of [
    hello({ self: user("u0", { name: "Member 0" }) }),
    sessionStart("bench", { channelName: "lobby" }),
    roster("bench", members),
    history("bench", messages),
    {
      t: "settings",
      settings: {
        startupHint: false,
        hotkey: "Shift+Backquote",
        voice: { pinned: true },
        text: { mode: "always" },
      },
    },
  ])
    fwd.keep(frame);
  return host;
}

interface OpenFigures {
  /** Page clock, event → second animation frame. */
  ms: number;
  /** Main-thread CPU ms in the same span, and its parts. */
  cpu: number;
  script: number;
  style: number;
  layout: number;
}

async function metrics(cdp: CDPSession): Promise<Map<string, number>> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return new Map(metrics.map((m) => [m.name, m.value]));
}

/** Runs `change` (in the page) and answers its cost up to the frame that shows it. */
async function measure(
  page: Page,
  cdp: CDPSession,
  change: string,
  drawn: string[],
): Promise<OpenFigures> {
  const before = await metrics(cdp);
  // Written as page script text: the bench's own compiler would wrap named
  // functions in a helper the page does not have.
  const ms = (await page.evaluate(`new Promise((done, fail) => {
    const drawn = ${JSON.stringify(drawn)};
    const t0 = performance.now();
    // Every element named is there and visible in the frame about to be drawn.
    const shown = (sel) => document.querySelector(sel)?.checkVisibility({ visibilityProperty: true });
    const ready = () => drawn.every(shown);
    const frame = () => {
      if (performance.now() - t0 > 10000)
        return fail(new Error("not drawn: " + drawn.filter((sel) => !shown(sel))));
      if (!ready()) return requestAnimationFrame(frame);
      requestAnimationFrame(() => done(performance.now() - t0));
    };
    ${change};
    requestAnimationFrame(frame);
  })`)) as number;
  const after = await metrics(cdp);
  const d = (name: string) => ((after.get(name) ?? 0) - (before.get(name) ?? 0)) * 1000;
  return {
    ms,
    cpu: d("TaskDuration"),
    script: d("ScriptDuration"),
    style: d("RecalcStyleDuration"),
    layout: d("LayoutDuration"),
  };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function line(label: string, figures: OpenFigures[]): string {
  const m = (k: keyof OpenFigures) => median(figures.map((f) => f[k])).toFixed(1);
  return (
    `${label.padEnd(28)} ${m("ms").padStart(7)} ms  main-thread CPU ${m("cpu").padStart(6)} ms ` +
    `(script ${m("script")}, style ${m("style")}, layout ${m("layout")})`
  );
}

/** The whole panel: the bar's hint, the voice and text widgets' panel forms. */
const kPanelDrawn = [
  ".hud-panel-hint",
  "#voice-widget .hud-grip-title",
  "#voice-widget [data-user] input[type='range']",
  "#voice-widget .hud-shares, #voice-widget .hud-self",
  "#hud-text .hud-grip-title",
  "#hud-text [data-log] [data-message]",
  "#hud-text textarea",
];
/** Back to passive: the pinned rows without their panel forms. */
const kPassiveDrawn = ["#hud-text [data-message]", "#voice-widget [data-user]"];

const settle = (page: Page) => page.waitForTimeout(400);

async function main() {
  const served = new ServedPage();
  await served.start();
  try {
    const host = panelHost();
    const { page, errors } = await served.open(host, { viewport: { width: 1920, height: 1080 } });
    await page.locator("#hud-text [data-message]").first().waitFor({ timeout: 30_000 });
    await page.locator("#voice-widget").waitFor({ timeout: 30_000 });
    // The floor's element: as large as the window, built once, shown by one attribute.
    await page.evaluate(() => {
      const box = document.createElement("div");
      box.id = "bench-floor";
      box.style.cssText =
        "position:fixed;inset:0;background:rgb(4 6 10 / 0.55);visibility:hidden;pointer-events:none";
      document.body.append(box);
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    await settle(page);
    const panel: OpenFigures[] = [];
    const floor: OpenFigures[] = [];
    const emit = (open: boolean) => `window.__emit("hud://panel", { open: ${open} })`;
    const floorShow = (on: boolean) =>
      `document.getElementById("bench-floor").style.visibility = "${on ? "visible" : "hidden"}"`;
    for (let i = 0; i < kOpens + 2; i++) {
      const opened = await measure(page, cdp, emit(true), kPanelDrawn);
      await settle(page);
      await measure(page, cdp, emit(false), kPassiveDrawn);
      await settle(page);
      const shown = await measure(page, cdp, floorShow(true), ["#bench-floor"]);
      await settle(page);
      await measure(page, cdp, floorShow(false), []);
      await settle(page);
      // The first two rounds warm the engine up.
      if (i >= 2) {
        panel.push(opened);
        floor.push(shown);
      }
    }
    if (errors.length > 0) console.log("page errors:", errors);
    console.log(
      `panel open in Chromium, ${kOpens} openings, load average ${loadavg()[0].toFixed(1)}`,
    );
    console.log(line("hud://panel → panel drawn", panel));
    console.log(line("floor (built element shown)", floor));
    console.log(
      `ratio (page clock) ${(median(panel.map((f) => f.ms)) / median(floor.map((f) => f.ms))).toFixed(2)}   (goal <= 1.5)`,
    );
    await page.context().close();
  } finally {
    await served.stop();
  }
}

await main();
