// @vitest-environment node
//
// The text chat widget in the built page in real headless Chromium: hostile
// message content, a pasted PNG uploaded through the fake host, and the
// composer's keyboard rules.

import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeForwarder, FakeHost } from "../fakeHost";
import { hello, history, message, messageNew, roster, sessionStart } from "../frames";
import { kWait as kPoll, kWaitMs } from "./servedPage";
import { useServedPage } from "./useServedPage";

const served = useServedPage();

/** Opens the page with `host` answering; cache images come from this server. */
const openPage = (host: FakeHost) =>
  served.open(host, { viewport: { width: 1280, height: 720 }, locale: "en", cache: "served" });

function crc32(buf: Buffer): number {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/** A real PNG of one colour with some noise, so that it does not compress away. */
export function png(width: number, height: number, rgb: [number, number, number]): Buffer {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const noise = (x * 31 + y * 17) % 23;
      raw[row + 1 + x * 3] = (rgb[0] + noise) & 0xff;
      raw[row + 2 + x * 3] = rgb[1];
      raw[row + 3 + x * 3] = (rgb[2] + noise) & 0xff;
    }
  }
  const chunk = (kind: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** A host with a session, whose fake tirnApp acks every request frame. */
function sessionHost(panelOpen: boolean) {
  const host = new FakeHost();
  host.on("hud_window_state", () => ({ bench: false, stage: false, panelOpen }));
  host.on("hud_attach_state", () => ({ attached: null, reason: null, firstAttach: false }));
  host.on("hud_set_content", () => null);
  host.on("hud_report_viewport", () => null);
  const fwd = new FakeForwarder(host);
  const acks = { ok: true };
  host.on("hud_ipc_send", ({ frame }) => {
    const f = frame as Record<string, unknown>;
    if (typeof f.reqId === "string" && acks.ok) {
      setTimeout(() => fwd.forward({ t: "ack", reqId: f.reqId, ok: true }), 5);
    }
    return null;
  });
  fwd.keep(hello());
  fwd.keep(sessionStart("s1", { channelName: "raid-night" }));
  fwd.keep(roster("s1", []));
  fwd.keep(history("s1", []));
  return { host, fwd, acks };
}

const kHostileCorpus: string[] = [
  "<script>window.__pwned = 1</script>",
  '<img src=x onerror="window.__pwned = 1">',
  '<svg onload="window.__pwned=1"><a xlink:href="javascript:window.__pwned=1">x</a></svg>',
  "&lt;b&gt;bold?&lt;/b&gt; &amp; &#x3C;script&#x3E; &#60;i&#62;",
  '<a href="javascript:window.__pwned=1">link</a> <iframe src="data:text/html,hi"></iframe>',
  "[click](javascript:window.__pwned=1) javascript:window.__pwned=1 data:text/html,<script>window.__pwned=1</script>",
  'https://example.com/"onmouseover="window.__pwned=1" https://x.test/<script>',
  '{font:x;color:red}semicolon{/font} {font:"x"; background: url(https://evil.test/)}quote{/font}',
  "{font:a}b{color:red}{/font} {font:\\22 ;color:red}backslash{/font} {font:x)}paren{/font}",
  "{font:x</style><style>body{display:none}</style>}y{/font} {font:Serif}@import url(x);{/font}",
  "{sticker:../../../etc/passwd} {sticker:abcd/../x} {sticker:a%2F..xx} {sticker:<img src=x>}",
  "bidi \u202Eevil\u202C \u2066isolate\u2069 zero\u200Bwidth\u200D\uFEFF \u0000nul",
  "**".repeat(10_000),
  "**a ".repeat(2_000) + "~~b ||c `d",
  "||a ||b ||c ||d ||e",
  "```js\n<script>window.__pwned=1</script>\n```\n```\nunclosed <b>fence</b>",
  "@everyone <style>*{display:none !important}</style> <link rel=stylesheet href=x>",
  "x".repeat(50_000) + " **mid** " + "漢".repeat(50_000),
];

const kAllowedTags = new Set(
  "SECTION DIV SPAN STRONG EM DEL CODE PRE HR H1 H2 H3 H4 H5 H6 BLOCKQUOTE UL OL LI A IMG BR BUTTON TEXTAREA INPUT OUTPUT".split(
    " ",
  ),
);
/** Style properties an element inside a message body may carry. */
const kAllowedStyle = new Set(["font-family", "width", "height", "font-size"]);

async function inspectWidget(page: Page) {
  return page.evaluate(
    ([tags, styles]) => {
      const root = document.getElementById("hud-text")!;
      const bad: string[] = [];
      for (const el of [root, ...Array.from(root.querySelectorAll("*"))]) {
        if (!tags.includes(el.tagName)) bad.push(`tag ${el.tagName}`);
        for (const a of Array.from(el.attributes)) {
          if (/^on/i.test(a.name)) bad.push(`handler ${a.name}`);
          if (a.name === "href" || a.name === "xlink:href") bad.push(`href ${a.value}`);
        }
        if (
          el instanceof HTMLImageElement &&
          !/^(\/|blob:|http:\/\/127\.0\.0\.1)/.test(el.getAttribute("src") ?? "")
        ) {
          bad.push(`img ${el.getAttribute("src")}`);
        }
        const style = (el as HTMLElement).style;
        // The author's avatar carries its own colours (a hue of the user id, a
        // checked hex border), never anything from the message.
        const inBody = el.closest("[data-message]") !== null && el.closest(".hud-avatar") === null;
        for (let i = 0; inBody && i < style.length; i++) {
          if (!styles.includes(style[i])) bad.push(`style ${style[i]}`);
        }
        const family = style.getPropertyValue("font-family");
        if (family && !/^"[\p{L}\p{N} _.-]+", var\(--tirn-font-body\)$/u.test(family)) {
          bad.push(`font-family ${family}`);
        }
      }
      const status = getComputedStyle(document.body);
      return {
        bad,
        pwned: (window as unknown as { __pwned?: unknown }).__pwned ?? null,
        violations: (window as unknown as { __violations: string[] }).__violations,
        bodyDisplay: status.display,
        rootColor: getComputedStyle(root).color,
        scripts: document.querySelectorAll("script:not([src])").length,
        styleSheets: document.styleSheets.length,
        fontSpans: root.querySelectorAll("span[style*='font-family']").length,
        text: root.innerText,
      };
    },
    [[...kAllowedTags], [...kAllowedStyle]] as const,
  );
}

describe("the text widget in Chromium", { timeout: 120_000 }, () => {
  it("draws hostile messages only as allowed elements, without running or restyling anything", async () => {
    const { host, fwd } = sessionHost(true);
    const { page, errors } = await openPage(host);
    await page.locator("#hud-text").waitFor({ timeout: kWaitMs });
    const sheetsBefore = await page.evaluate(() => document.styleSheets.length);
    const colorBefore = await page.evaluate(
      () => getComputedStyle(document.getElementById("hud-text")!).color,
    );
    kHostileCorpus.forEach((content, i) =>
      fwd.forward(
        messageNew(
          "s1",
          message(`h${i}`, { content, author: { id: `u${i % 3}`, name: `User ${i % 3}` } }),
        ),
      ),
    );
    await expect
      .poll(() => page.locator("#hud-text [data-message]").count(), kPoll)
      .toBe(kHostileCorpus.length);
    // Hover and click everything that looks like a link or spoiler.
    for (const link of (await page.locator("#hud-text a").all()).slice(0, 4)) await link.click();
    for (const s of await page.locator("#hud-text [data-spoiler]").all())
      await s.click().catch(() => {});
    const r = await inspectWidget(page);
    expect(r.bad).toEqual([]);
    expect(r.pwned).toBeNull();
    expect(r.violations).toEqual([]);
    expect(r.scripts).toBe(0);
    expect(r.styleSheets).toBe(sheetsBefore);
    expect(r.bodyDisplay).toBe("block");
    expect(r.rootColor).toBe(colorBefore);
    // The words of the hostile text are shown as text.
    expect(r.text).toContain("<script>window.__pwned = 1</script>");
    expect(r.text).toContain("&lt;b&gt;bold?&lt;/b&gt;");
    expect(r.text).toContain("{sticker:../../../etc/passwd}");
    expect(r.fontSpans).toBeGreaterThanOrEqual(5);
    expect(page.url()).toBe(`${served.origin}/index.html`);
    expect(errors).toEqual([]);
    await page.screenshot({ path: join(served.outDir, "..", "tirn-hud-text-hostile.png") });
    await page.context().close();
  });

  it("uploads a PNG pasted into the composer and sends it with the text", async () => {
    const { host } = sessionHost(true);
    const { page, errors } = await openPage(host);
    const box = page.locator("#hud-text textarea");
    await box.waitFor({ timeout: kWaitMs });
    await expect.poll(() => box.evaluate((el) => document.activeElement === el), kPoll).toBe(true);
    expect(await box.getAttribute("placeholder")).toBe("Message #raid-night");
    const image = png(300, 300, [200, 40, 90]);
    expect(image.length).toBeGreaterThan(196_608);
    await box.evaluate(
      (el, bytes) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(bytes)], "clip.png", { type: "image/png" }));
        el.dispatchEvent(
          new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
        );
      },
      [...image],
    );
    const preview = page.locator("#hud-text [data-attachment] img");
    await preview.waitFor({ timeout: kWaitMs });
    await expect
      .poll(() => preview.evaluate((img: HTMLImageElement) => img.naturalWidth), kPoll)
      .toBe(300);
    await expect
      .poll(() => host.sentFrames().some((f) => f.t === "action.attach.end"), kPoll)
      .toBe(true);
    await expect
      .poll(() => page.locator("#hud-text").innerText(), kPoll)
      .not.toContain("Preparing image…");
    const frames = host.sentFrames();
    const begin = frames.find((f) => f.t === "action.attach.begin")!;
    expect(begin).toMatchObject({
      filename: "clip.png",
      sizeBytes: image.length,
      mime: "image/png",
    });
    const chunks = frames.filter((f) => f.t === "action.attach.chunk");
    expect(chunks.map((f) => f.chunkSeq)).toEqual(
      Array.from({ length: Math.ceil(image.length / 196_608) }, (_, i) => i),
    );
    const joined = Buffer.concat(chunks.map((f) => Buffer.from(f.data as string, "base64")));
    expect(joined.equals(image)).toBe(true);

    await box.fill("here it is");
    await box.press("Enter");
    await expect.poll(() => host.sentFrames().some((f) => f.t === "action.send"), kPoll).toBe(true);
    expect(host.sentFrames().find((f) => f.t === "action.send")).toMatchObject({
      text: "here it is",
      attachmentIds: [begin.uploadId],
    });
    await expect.poll(() => box.inputValue(), kPoll).toBe("");
    expect(await page.locator("#hud-text [data-attachment]").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("keeps the widget's pixel width while the content-size slider is held, then draws the stored em width", async () => {
    const { host, fwd } = sessionHost(true);
    // tirnApp answers each preference change with the settings that carry it.
    host.on("hud_ipc_send", ({ frame }) => {
      const f = frame as { t?: string; patch?: { text?: { fontScale?: number } } };
      const scale = f.t === "action.prefs" ? f.patch?.text?.fontScale : undefined;
      if (scale !== undefined)
        fwd.forward({ t: "settings", settings: { text: { fontScale: scale } } });
      return null;
    });
    const { page, errors } = await openPage(host);
    const widget = page.locator("#hud-text");
    const slider = page.getByRole("slider", { name: "Content size" });
    await slider.waitFor({ timeout: kWaitMs });
    const width = () => widget.evaluate((el) => el.getBoundingClientRect().width);
    const fontPx = () => widget.evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    const before = await width();
    const rootPx = await page.evaluate(() =>
      parseFloat(getComputedStyle(document.documentElement).fontSize),
    );
    expect(await fontPx()).toBeCloseTo(0.875 * rootPx, 1);
    expect(before).toBeCloseTo(27 * 0.875 * rootPx, 0);

    // Take hold of the slider and move it towards its top end (80..160 %).
    const box = (await slider.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 6; k++) {
      await page.mouse.move(box.x + box.width * (0.25 + k * 0.1), box.y + box.height / 2);
      await page.waitForTimeout(150);
    }
    // The text has grown with the scale tirnApp confirmed; the widget has not.
    await expect.poll(fontPx, kPoll).toBeGreaterThan(0.875 * rootPx * 1.3);
    expect(await width()).toBeCloseTo(before, 0);

    await page.mouse.up();
    const last = host
      .sentFrames()
      .filter((f) => f.t === "action.prefs")
      .at(-1) as { patch: { text: { fontScale: number } } };
    const scale = last.patch.text.fontScale;
    expect(scale).toBeGreaterThan(1.3);
    // Let go, the stored em width is drawn at the new font size.
    await expect.poll(width, kPoll).toBeCloseTo(27 * 0.875 * rootPx * scale, 0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it.each([
    { reducedMotion: "no-preference" as const, slides: true },
    { reducedMotion: "reduce" as const, slides: false },
  ])(
    "a passive row slides in 6 px over 0.15 s unless reduced motion is asked for ($reducedMotion)",
    async ({ reducedMotion, slides }) => {
      const { host, fwd } = sessionHost(false);
      const { page, errors } = await served.open(host, {
        viewport: { width: 1280, height: 720 },
        locale: "en",
        reducedMotion,
      });
      await page.waitForFunction(() => document.getElementById("root")?.childElementCount);
      // Every animation that starts on a row: which row, where it starts from, how long.
      // Read from the style sheet and the computed style, which stay when a slow
      // machine delivers the event after the 150 ms animation has already ended.
      await page.evaluate(() => {
        const w = window as unknown as { __started: unknown[] };
        w.__started = [];
        const keyframes = (name: string, rules: CSSRuleList): CSSKeyframesRule | undefined => {
          for (const rule of Array.from(rules)) {
            if (rule instanceof CSSKeyframesRule && rule.name === name) return rule;
            if (rule instanceof CSSGroupingRule) {
              const inner = keyframes(name, rule.cssRules);
              if (inner) return inner;
            }
          }
          return undefined;
        };
        document.addEventListener("animationstart", (e) => {
          const target = e.target as HTMLElement;
          const row = target.closest("[data-message]");
          if (!row) return;
          let rule: CSSKeyframesRule | undefined;
          for (const sheet of Array.from(document.styleSheets)) {
            rule = rule ?? keyframes(e.animationName, sheet.cssRules);
          }
          const from = (rule?.findRule("0%") ?? rule?.findRule("from"))?.style;
          const style = getComputedStyle(target);
          const index = style.animationName
            .split(",")
            .map((n) => n.trim())
            .indexOf(e.animationName);
          const seconds = style.animationDuration.split(",")[index];
          w.__started.push({
            row: row.getAttribute("data-message"),
            opacity: from?.opacity,
            transform: from?.transform,
            ms: seconds === undefined ? undefined : Math.round(parseFloat(seconds) * 1000),
          });
        });
      });
      fwd.forward(messageNew("s1", message("m1", { content: "hello there" })));
      await page.locator("#hud-text [data-message='m1']").waitFor({ timeout: kWaitMs });
      // An animation has started by the second frame after the row appeared.
      await page.evaluate(
        () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))),
      );
      const started = await page.evaluate(
        () => (window as unknown as { __started: unknown[] }).__started,
      );
      expect(started).toEqual(
        // It slides without fading: its widget is never drawn without it.
        slides ? [{ row: "m1", opacity: "", transform: "translateY(6px)", ms: 150 }] : [],
      );
      expect(errors).toEqual([]);
      await page.context().close();
    },
  );

  it("Enter during an input method's composition does not send; Shift+Enter breaks the line", async () => {
    const { host } = sessionHost(true);
    const { page } = await openPage(host);
    const box = page.locator("#hud-text textarea");
    await box.waitFor({ timeout: kWaitMs });
    await box.fill("漢字");
    await box.evaluate((el) => {
      for (const init of [
        { key: "Enter", isComposing: true },
        { key: "Enter", keyCode: 229 },
      ]) {
        el.dispatchEvent(
          new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true }),
        );
      }
    });
    await box.press("Shift+Enter");
    await box.pressSequentially("x");
    expect(await box.inputValue()).toBe("漢字\nx");
    // Nothing was sent by any of it; a plain Enter sends the text as typed.
    expect(host.sentFrames().filter((f) => f.t === "action.send")).toEqual([]);
    await box.press("Enter");
    await expect
      .poll(
        () =>
          host
            .sentFrames()
            .filter((f) => f.t === "action.send")
            .map((f) => f.text),
        kPoll,
      )
      .toEqual(["漢字\nx"]);
    await page.context().close();
  });
});

describe("resizing the text widget in Chromium", { timeout: 120_000 }, () => {
  const kFullHd = { width: 1920, height: 1080 };
  type Box = { x: number; y: number; width: number; height: number };

  it.each([
    // where the widget starts, how far the handle is dragged, the height it stops at
    { label: "past 70 %", anchor: { corner: "tl", dx: 16, dy: 100 }, dy: 560, pct: 70 },
    { label: "below 20 %", anchor: { corner: "bl", dx: 16, dy: 16 }, dy: -600, pct: 20 },
  ])(
    "a resize $label stays where it was drawn once tirnApp's settings come back",
    async ({ anchor, dy, pct }) => {
      const { host, fwd } = sessionHost(true);
      fwd.keep({ t: "settings", settings: { layout: { text: anchor } } });
      // tirnApp stores every preference change and sends the settings back.
      host.on("hud_ipc_send", ({ frame }) => {
        const f = frame as { t?: string; patch?: Record<string, unknown> };
        if (f.t === "action.prefs")
          setTimeout(() => fwd.forward({ t: "settings", settings: f.patch }), 20);
        return null;
      });
      const { page, errors } = await served.open(host, { viewport: kFullHd, locale: "en" });
      const widget = page.locator("#hud-text");
      const handle = page.locator("#hud-text .hud-widget-resize");
      await handle.waitFor({ timeout: kWaitMs });
      const grip = (await handle.boundingBox())!;
      const x = grip.x + grip.width / 2;
      const y = grip.y + grip.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + dy, { steps: 10 });
      const drawn = (await widget.boundingBox()) as Box;
      expect(drawn.height).toBeCloseTo((pct / 100) * kFullHd.height, 0);
      await page.mouse.up();

      await expect
        .poll(() => host.sentFrames().filter((f) => f.t === "action.prefs").length, kPoll)
        .toBe(1);
      const sentPrefs = host.sentFrames().find((f) => f.t === "action.prefs") as {
        patch: { text: { maxHeightPct: number }; layout: { text: { corner: string } } };
      };
      expect(sentPrefs.patch.text.maxHeightPct).toBe(pct);
      // The settings carry the new anchor; the widget is drawn from them alone
      // once the held layout has run out.
      await expect
        .poll(() => widget.getAttribute("data-corner"), kPoll)
        .toBe(sentPrefs.patch.layout.text.corner);
      await page.waitForTimeout(1_700);
      const settled = (await widget.boundingBox()) as Box;
      expect(settled.y).toBeCloseTo(drawn.y, 0);
      expect(settled.height).toBeCloseTo(drawn.height, 0);
      expect(settled.x).toBeCloseTo(drawn.x, 0);
      expect(errors).toEqual([]);
      await page.context().close();
    },
  );
});

describe("message media and avatars in Chromium", { timeout: 120_000 }, () => {
  const spoilerRow = (id: string, attachments: Record<string, unknown>[]) =>
    messageNew("s1", message(id, { content: "", isSpoiler: true, attachments }));

  it("a revealed spoiler shows its file names; an unrevealed one shows SPOILER", async () => {
    served.media.set("cover.png", png(40, 30, [20, 160, 60]));
    const { host, fwd } = sessionHost(true);
    const { page, errors } = await openPage(host);
    await page.locator("#hud-text textarea").waitFor({ timeout: kWaitMs });
    fwd.forward(
      spoilerRow("m1", [
        { index: 0, kind: "image", filename: "cover.png", local: "cover.png" },
        { index: 1, kind: "file", filename: "notes.txt" },
      ]),
    );
    fwd.forward(spoilerRow("m2", [{ index: 0, kind: "file", filename: "report.pdf" }]));
    const chips = (id: string) =>
      page.locator(`#hud-text [data-message='${id}'] [data-chip]`).allInnerTexts();
    await expect.poll(() => chips("m1"), kPoll).toEqual(["SPOILER"]);
    expect(await chips("m2")).toEqual(["SPOILER"]);

    // The image's cover reveals the whole message, its files too.
    await page.locator("#hud-text [data-message='m1'] img + button").click();
    await expect.poll(() => chips("m1"), kPoll).toEqual(["notes.txt"]);
    // A message with files only is revealed from its chip.
    expect(await chips("m2")).toEqual(["SPOILER"]);
    await page
      .locator("#hud-text [data-message='m2']")
      .getByRole("button", { name: "Reveal spoiler" })
      .click();
    await expect.poll(() => chips("m2"), kPoll).toEqual(["report.pdf"]);
    expect(errors.filter((e) => !e.includes("404"))).toEqual([]);
    await page.context().close();
  });

  it("a failed image is tried again when the browser reports that it is online", async () => {
    const { host, fwd } = sessionHost(true);
    const { page } = await openPage(host);
    await page.locator("#hud-text textarea").waitFor({ timeout: kWaitMs });
    // Not in the cache yet: the first row fails; a row that comes later does not try again.
    const withImage = (id: string) =>
      messageNew(
        "s1",
        message(id, {
          attachments: [{ index: 0, kind: "image", filename: "", local: "later.png" }],
        }),
      );
    const media = (id: string) =>
      page.locator(`#hud-text [data-message='${id}'] [data-media]`).getAttribute("data-media");
    fwd.forward(withImage("m1"));
    await expect.poll(() => media("m1"), kPoll).toBe("hud.imageUnavailable");
    fwd.forward(withImage("m2"));
    await expect.poll(() => media("m2"), kPoll).toBe("messages.attachmentUnavailable");

    served.media.set("later.png", png(50, 20, [200, 200, 30]));
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    for (const id of ["m1", "m2"]) {
      await expect
        .poll(
          () =>
            page
              .locator(`#hud-text [data-message='${id}'] img[alt^='Open image']`)
              .evaluate((img: HTMLImageElement) => img.naturalWidth)
              .catch(() => 0),
          kPoll,
        )
        .toBe(50);
    }
    await page.context().close();
  });

  it("an author's avatar is the voice widget's: its border colour, and the stage log line", async () => {
    served.media.set("face.png", png(32, 32, [90, 90, 220]));
    const { host, fwd } = sessionHost(true);
    host.on("hud_window_state", () => ({ bench: false, stage: true, panelOpen: true }));
    const { page, errors } = await openPage(host);
    await page.locator("#hud-text textarea").waitFor({ timeout: kWaitMs });
    const author = { id: "u9", name: "Ringed", avatar: "face.png", borderColor: "#ff8800" };
    fwd.forward(messageNew("s1", message("m1", { author })));
    const avatar = page.locator("#hud-text [data-message='m1'] .hud-avatar");
    await expect
      .poll(
        () => avatar.locator("img").evaluate((img: HTMLImageElement) => img.naturalWidth),
        kPoll,
      )
      .toBe(32);
    expect(await avatar.getAttribute("data-bordered")).toBe("1");
    // A round picture the size of the row's gutter, not stretched by the row.
    const disc = (await avatar.boundingBox())!;
    expect(disc.height).toBeCloseTo(disc.width, 0);
    expect(await avatar.evaluate((el) => getComputedStyle(el).borderTopColor)).toBe(
      "rgb(255, 136, 0)",
    );
    await expect
      .poll(
        () =>
          host
            .sentFrames()
            .filter((f) => f.t === "log")
            .map((f) => `${f.level} ${f.msg}`),
        kPoll,
      )
      .toContain("info stage: avatar loaded via hudcache");
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
