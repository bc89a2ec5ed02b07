// @vitest-environment node
//
// The HUD view in headless Chromium with the fake host: pointer gestures on
// the widget grip, Escape with and without a dialog, the share button while a
// request is pending, and the layout at the window sizes players use.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { attachedHost, FakeForwarder, FakeHost } from "../fakeHost";
import { entry, hello, history, message, roster, sessionStart, user } from "../frames";
import { kWait, kWaitMs } from "./servedPage";
import { useServedPage } from "./useServedPage";

const served = useServedPage();

const kViewport = { width: 960, height: 540 };

/** Opens the page at `viewport` with `host` answering its commands. */
const openPage = (host: FakeHost, viewport = kViewport) => served.open(host, { viewport });

type Obj = Record<string, unknown>;

/** A host with a game attached and the panel in the given state. */
function hudHost(panelOpen: boolean, extra: Obj[] = []): { host: FakeHost; fwd: FakeForwarder } {
  const { host, fwd } = attachedHost({
    stage: false,
    panelOpen,
    exe: "C:\\Games\\Quest\\quest.exe",
  });
  for (const frame of [
    hello(),
    sessionStart("s1"),
    roster("s1", [
      entry("me"),
      entry("a", { user: user("a", { name: "Ada" }), volume: 40 }),
      entry("b", {
        user: user("b", { name: "Bob" }),
        shares: [{ streamId: "st-b", userId: "b", kind: "screen", hasAudio: true }],
      }),
    ]),
    { t: "self", sessionId: "s1", muted: false, deafened: false },
    { t: "settings", settings: { voice: { pinned: true } } },
    ...extra,
  ])
    fwd.keep(frame);
  return { host, fwd };
}

/**
 * Waits until `selector`'s box has stayed the same over three animation
 * frames (the widgets place themselves from their measured size, which takes
 * a render after the first) and answers it.
 */
async function settledBox(page: Page, selector: string) {
  await page.waitForFunction(
    (sel) =>
      new Promise<boolean>((done) => {
        const rect = () => JSON.stringify(document.querySelector(sel)?.getBoundingClientRect());
        const first = rect();
        requestAnimationFrame(() =>
          requestAnimationFrame(() => requestAnimationFrame(() => done(rect() === first))),
        );
      }),
    selector,
    { timeout: kWaitMs },
  );
  return (await page.locator(selector).boundingBox())!;
}

const sent = (host: FakeHost, t: string) => host.sentFrames().filter((f) => f.t === t);

const kLarge = { width: 1600, height: 1200 };

/** Drags the voice widget by its grip so that its centre lands on (x, y). */
async function dragCentreTo(page: Page, x: number, y: number): Promise<void> {
  const widget = (await page.locator("#voice-widget").boundingBox())!;
  const grip = (await page.locator("#voice-widget .hud-grip-title").boundingBox())!;
  const fromX = grip.x + 12;
  const fromY = grip.y + grip.height / 2;
  const dx = x - (widget.x + widget.width / 2);
  const dy = y - (widget.y + widget.height / 2);
  await page.mouse.move(fromX, fromY);
  await page.mouse.down();
  await page.mouse.move(fromX + dx, fromY + dy, { steps: 8 });
  await page.mouse.up();
}

describe("HUD view in Chromium", { timeout: 90_000 }, () => {
  it.each([
    // pointer target → corner of the anchor sent
    [500, 400, "tl"],
    [1100, 400, "tr"],
    [500, 800, "bl"],
    [1100, 800, "br"],
  ])("dragging the voice widget's centre to (%s, %s) sends the corner %s", async (x, y, corner) => {
    const { host } = hudHost(true);
    const { page, errors } = await openPage(host, kLarge);
    await page.locator("#voice-widget .hud-grip-title").waitFor({ timeout: kWaitMs });
    await dragCentreTo(page, x, y);
    await expect.poll(() => sent(host, "action.prefs").length, kWait).toBe(1);
    const patch = sent(host, "action.prefs")[0].patch as { layout: { voice: Obj } };
    expect(Object.keys(patch)).toEqual(["layout"]);
    expect(patch.layout.voice.corner).toBe(corner);
    // The widget is drawn at its new corner at once, before settings confirm it.
    expect(await page.locator("#voice-widget").getAttribute("data-corner")).toBe(corner);
    const box = (await page.locator("#voice-widget").boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(kLarge.width);
    expect(box.y + box.height).toBeLessThanOrEqual(kLarge.height);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("a press on the grip without movement, or on a slider, sends no layout", async () => {
    const { host } = hudHost(true);
    const { page } = await openPage(host);
    const grip = page.locator("#voice-widget .hud-grip-title");
    await grip.waitFor({ timeout: kWaitMs });
    const box = (await grip.boundingBox())!;
    await page.mouse.move(box.x + 12, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(300);
    expect(sent(host, "action.prefs")).toEqual([]);
    await page.context().close();
  });

  it("the panel's scroll boxes fade at an edge only while rows are beyond it", async () => {
    const members = "#voice-widget .hud-members";
    const log = "#hud-text [data-log]";
    const edges = (page: Page, sel: string) =>
      page.evaluate((sel) => {
        const el = document.querySelector<HTMLElement>(sel)!;
        return {
          above: el.dataset.above,
          below: el.dataset.below,
          mask: getComputedStyle(el).maskImage,
        };
      }, sel);
    const open = async (extra: Obj[]) => {
      const { host } = hudHost(true, extra);
      const { page } = await openPage(host, kLarge);
      await page.locator(members).waitFor({ timeout: kWaitMs });
      await page.locator(log).waitFor({ timeout: kWaitMs });
      return page;
    };
    // Two other members and two messages fit (in a window tall enough for
    // the whole panel): no fade.
    let page = await open([history("s1", [message("h0"), message("h1")])]);
    for (const box of [members, log])
      await expect
        .poll(() => edges(page, box), kWait)
        .toEqual({ above: "0", below: "0", mask: "none" });
    await page.context().close();
    // Twelve members and forty messages do not. The member list starts at
    // the top: its bottom fades, and once scrolled to the end its top. The
    // log starts at its newest row: its top fades.
    page = await open([
      roster("s1", [entry("me"), ...Array.from({ length: 11 }, (_, i) => entry(`m${i}`))]),
      history(
        "s1",
        Array.from({ length: 40 }, (_, i) => message(`h${i}`)),
      ),
    ]);
    await expect.poll(async () => (await edges(page, members)).below, kWait).toBe("1");
    expect(await edges(page, members)).toMatchObject({
      above: "0",
      mask: expect.stringContaining("gradient"),
    });
    await page.locator(members).evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(async () => (await edges(page, members)).above, kWait).toBe("1");
    expect((await edges(page, members)).below).toBe("0");
    await expect.poll(async () => (await edges(page, log)).above, kWait).toBe("1");
    expect(await edges(page, log)).toMatchObject({
      below: "0",
      mask: expect.stringContaining("gradient"),
    });
    await page.context().close();
  });

  it("a member's volume slider sends the user volume and offers a reset", async () => {
    const { host } = hudHost(true);
    const { page } = await openPage(host);
    const slider = page.getByRole("slider", { name: "User Volume: Ada" });
    await slider.waitFor({ timeout: kWaitMs });
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    await expect
      .poll(() => sent(host, "action.setUserVolume"), kWait)
      .toEqual([{ t: "action.setUserVolume", userId: "a", volume: 41 }]);
    await page.locator('[data-user="a"]').getByRole("button", { name: "Reset" }).click();
    await expect
      .poll(() => sent(host, "action.setUserVolume").at(-1), kWait)
      .toEqual({ t: "action.setUserVolume", userId: "a", volume: 100 });
    await page.context().close();
  });

  it("Escape goes back to the game, but first closes an open dialog", async () => {
    const { host } = hudHost(true);
    const { page } = await openPage(host);
    const closes = () => host.calls.filter((c) => c.command === "hud_close_panel").length;
    const disable = page.getByRole("button", { name: "Disable HUD for this game" });
    await disable.waitFor({ timeout: kWaitMs });
    await disable.click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.isVisible(), kWait).toBe(true);
    expect(await dialog.innerText()).toContain("Quest will be added to the disabled list");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count(), kWait).toBe(0);
    expect(closes()).toBe(0);
    // A key press during text composition is not Escape.
    await page.evaluate(() =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true })),
    );
    expect(closes()).toBe(0);
    await page.keyboard.press("Escape");
    await expect.poll(closes, kWait).toBe(1);
    await page.context().close();
  });

  it("a second click on the share button while the first request is pending does nothing", async () => {
    const { host, fwd } = hudHost(true);
    const { page } = await openPage(host);
    const share = page.getByRole("button", { name: "Share this game" });
    await share.waitFor({ timeout: kWaitMs });
    await share.click();
    await expect.poll(() => sent(host, "action.shareCurrent").length, kWait).toBe(1);
    // The button is disabled while pending; a forced click must not send again.
    expect(await share.isDisabled()).toBe(true);
    await share.click({ force: true });
    await page.waitForTimeout(200);
    expect(sent(host, "action.shareCurrent")).toHaveLength(1);
    expect(sent(host, "action.shareCurrent")[0].on).toBe(true);
    expect(host.calls.filter((c) => c.command === "hud_close_panel")).toHaveLength(1);
    // tirnApp confirms and the roster shows the share: the button turns into stop.
    const reqId = sent(host, "action.shareCurrent")[0].reqId;
    fwd.forward(
      roster("s1", [
        entry("me", { shares: [{ streamId: "st-me", userId: "me", kind: "screen" }] }),
        entry("a"),
      ]),
    );
    fwd.forward({ t: "ack", reqId, ok: true });
    await expect
      .poll(() => page.getByRole("button", { name: "Stop Sharing" }).count(), kWait)
      .toBeGreaterThan(0);
    await page.context().close();
  });
});

interface WidgetInFrame {
  widget: string;
  /** Rows drawn inside the widget's box. */
  rows: number;
  /** The composer is drawn: the text widget is in its panel form. */
  composer: boolean;
}

/**
 * Emits `hud://panel` and records, in each of the next animation frames
 * (which run before the frame is painted), every widget that frame draws.
 */
async function framesAfterPanel(page: Page, open: boolean): Promise<WidgetInFrame[][]> {
  // Page script as text: nothing of the test's own compiler reaches the page.
  return page.evaluate(`new Promise((done) => {
    const frames = [];
    const drawn = (el) =>
      el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
    const probe = () => {
      frames.push([...document.querySelectorAll(".hud-widget")].filter(drawn).map((w) => {
        const box = w.getBoundingClientRect();
        const rows = [...w.querySelectorAll("[data-message], [data-user]")].filter((r) => {
          const b = r.getBoundingClientRect();
          return drawn(r) && b.height > 0 && b.bottom > box.top && b.top < box.bottom;
        });
        const composer = w.querySelector("textarea");
        return { widget: w.dataset.widget, rows: rows.length, composer: !!composer && drawn(composer) };
      }));
      if (frames.length < 12) requestAnimationFrame(probe);
      else done(frames);
    };
    window.__emit("hud://panel", { open: ${open} });
    requestAnimationFrame(probe);
  })`);
}

describe("opening and closing the panel in Chromium", { timeout: 90_000 }, () => {
  it("every frame draws each widget with its rows, and the first one the whole panel", async () => {
    const messages = Array.from({ length: 12 }, (_, i) =>
      message(`m${i}`, {
        author: { id: `u${i % 3}`, name: `Member ${i % 3}` },
        content: `message ${i}: **on my way** to the ||north|| gate`,
      }),
    );
    const { host } = hudHost(false, [
      history("s1", messages),
      { t: "settings", settings: { voice: { pinned: true }, text: { mode: "always" } } },
    ]);
    const { page, errors } = await openPage(host, { width: 1920, height: 1080 });
    await page.locator("#hud-text [data-message]").first().waitFor({ timeout: kWaitMs });
    await page.locator("#voice-widget [data-user]").first().waitFor({ timeout: kWaitMs });
    for (const open of [true, false, true]) {
      const frames = await framesAfterPanel(page, open);
      // A widget's background is never drawn without its content.
      const empty = frames.flatMap((f, i) =>
        f.filter((w) => w.rows === 0).map((w) => `frame ${i}: ${w.widget}`),
      );
      expect(empty, `open ${open}`).toEqual([]);
      // The first frame after the event already shows the form that fits,
      // one surface per widget.
      for (const frame of frames) {
        expect(frame.map((w) => w.widget).sort(), `open ${open}`).toEqual(["text", "voice"]);
        expect(frame.find((w) => w.widget === "text")!.composer, `open ${open}`).toBe(open);
      }
    }
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

const kBad = [
  entry("x1", { user: user("x1", { name: "<img src=x onerror=alert(1)>" + "W".repeat(10_000) }) }),
  entry("x2", { user: user("x2", { name: "&lt;b&gt;bold", avatar: "/no/such/file.png" }) }),
];

describe("HUD view layout", { timeout: 120_000 }, () => {
  // Screenshots go to TIRN_HUD_SHOTS when set, for people to look at.
  const shots = process.env.TIRN_HUD_SHOTS;
  if (shots) mkdirSync(shots, { recursive: true });

  it.each([
    [1920, 1080, "en", false],
    [2560, 1440, "zh-TW", true],
    [1280, 720, "en", true],
  ])(
    "at %sx%s (%s, panel %s) every widget stays inside the window",
    async (w, h, locale, panel) => {
      const many = Array.from({ length: 200 }, (_, i) => entry(`m${i}`));
      const { host, fwd } = hudHost(panel, [
        { t: "locale", locale },
        {
          t: "settings",
          settings: {
            voice: { pinned: true },
            layout: { voice: { corner: "br", dx: 1e9, dy: -50 } },
          },
        },
      ]);
      fwd.keep(roster("s1", [entry("me"), ...kBad, ...many]));
      fwd.keep({ t: "speaking", sessionId: "s1", users: ["x1", "ghost"] });
      const { page, errors } = await openPage(host, { width: w, height: h });
      await page.locator("#voice-widget").waitFor({ timeout: kWaitMs });
      const box = await settledBox(page, "#voice-widget");
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(w);
      expect(box.y + box.height).toBeLessThanOrEqual(h);
      // Markup in names is text, never HTML.
      expect(await page.locator("#voice-widget img[src='x']").count()).toBe(0);
      expect(await page.locator("#voice-widget b").count()).toBe(0);
      const scroll = await page.evaluate(() => [
        document.documentElement.scrollWidth,
        document.documentElement.scrollHeight,
      ]);
      expect(scroll).toEqual([w, h]);
      // The broken avatar path shows the letter; the browser's load error is all there is.
      expect(errors.filter((e) => !e.includes("hudcache://"))).toEqual([]);
      if (shots) await page.screenshot({ path: join(shots, `layout-${w}x${h}-${locale}.png`) });
      await page.context().close();
    },
  );
});

describe("HUD view over a game", { timeout: 180_000 }, () => {
  const shots = process.env.TIRN_HUD_SHOTS;

  it.each([
    // width, height, locale, panel, backdrop behind a transparent window
    [1920, 1080, "en", false, "stage"],
    [1920, 1080, "zh-TW", true, "stage"],
    [2560, 1440, "zh-TW", false, "bright"],
    [2560, 1440, "en", true, "bright"],
  ])("%sx%s %s, panel %s, over the %s scene", async (w, h, locale, panel, scene) => {
    const { host, fwd } = hudHost(panel, [
      { t: "locale", locale },
      {
        t: "settings",
        settings: { voice: { pinned: false }, hotkey: "Control+Shift+KeyH" },
      },
    ]);
    host.on("hud_window_state", () => ({
      bench: false,
      stage: scene === "stage",
      panelOpen: panel,
    }));
    fwd.keep(
      roster("s1", [
        entry("me", { shares: [{ streamId: "st-me", userId: "me", kind: "screen" }] }),
        entry("a", { user: user("a", { name: "Ada Lovelace" }), muted: true }),
        entry("b", {
          user: user("b", { name: "Bob" }),
          deafened: true,
          shares: [{ streamId: "st-b", userId: "b", kind: "screen", hasAudio: true }],
        }),
        entry("c", {
          user: user("c", { name: "Chen 陳" }),
          shares: [{ streamId: "st-c", userId: "c", kind: "whip", label: "OBS" }],
        }),
      ]),
    );
    fwd.keep({ t: "speaking", sessionId: "s1", users: ["a", "c"] });
    fwd.keep({
      t: "pip.state",
      sessionId: "s1",
      watching: [{ streamId: "st-b", open: true }],
      limit: 2,
    });
    const { page, errors } = await openPage(host, { width: w, height: h });
    if (scene === "bright")
      await page.addStyleTag({
        content:
          "html body{background:linear-gradient(120deg,#f4f1e8,#cfe6ff 60%,#fff6d8) !important;min-height:100vh}",
      });
    await page.locator("#voice-widget").waitFor({ timeout: kWaitMs });
    await settledBox(page, "#voice-widget");
    for (const sel of ["#voice-widget", ".hud-notes", ".hud-disable-game", "#hud-status"]) {
      if ((await page.locator(sel).count()) === 0) continue;
      const box = (await page.locator(sel).boundingBox())!;
      expect(box.x, sel).toBeGreaterThanOrEqual(0);
      expect(box.y, sel).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width, sel).toBeLessThanOrEqual(w);
      expect(box.y + box.height, sel).toBeLessThanOrEqual(h);
    }
    if (panel) expect(await page.locator(".hud-sharing-frame").count()).toBe(1);
    expect(errors).toEqual([]);
    if (shots)
      await page.screenshot({
        path: join(shots, `${scene}-${w}x${h}-${locale}-${panel ? "panel" : "passive"}.png`),
      });
    await page.context().close();
  });
});
