import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en, zhTW } from "../src/runtime/catalogue";
import { StickerCatalogue, buildCatalogue } from "../src/runtime/stickers";
import { cacheUrl, invoke, listen } from "../src/bridge";
import { FakeHost } from "./fakeHost";

// The locale module reads local storage when it loads, so each test imports
// a fresh copy after preparing storage.
async function freshI18n() {
  vi.resetModules();
  return import("../src/runtime/i18n");
}

describe("text catalogue", () => {
  beforeEach(() => localStorage.clear());

  it("both locales carry the same keys and the same placeholders", () => {
    const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    expect(Object.keys(zhTW).sort()).toEqual(Object.keys(en).sort());
    for (const [key, text] of Object.entries(en)) {
      expect(placeholders(zhTW[key as keyof typeof en]), key).toEqual(placeholders(text));
    }
  });

  it.each([
    { stored: null, expected: "en" },
    { stored: "zh-TW", expected: "zh-TW" },
    { stored: "fr", expected: "en" },
  ])("starts in the stored locale $stored → $expected", async ({ stored, expected }) => {
    if (stored) localStorage.setItem("tirn-lang", stored);
    const { currentLocale } = await freshI18n();
    expect(currentLocale.value).toBe(expected);
  });

  it("follows the store's locale and remembers it", async () => {
    const i18n = await freshI18n();
    expect(i18n.t("hud.voiceTitle")).toBe("Voice");
    i18n.followLocale("zh-TW");
    expect(i18n.t("hud.voiceTitle")).toBe("語音成員");
    expect(localStorage.getItem("tirn-lang")).toBe("zh-TW");
    i18n.followLocale(null); // no locale frame yet: unchanged
    expect(i18n.currentLocale.value).toBe("zh-TW");
  });

  it.each<{ key: string; params: Record<string, string | number> | undefined; text: string }>([
    { key: "hud.memberYou", params: { name: "Ann" }, text: "Ann (you)" },
    { key: "hud.pipLimitReached", params: { limit: 2 }, text: "PiP limit reached (2)" },
    { key: "messages.openImage", params: { index: 1 }, text: "Open image 1 of {total}" },
    { key: "hud.memberYou", params: undefined, text: "{name} (you)" },
    { key: "no.such.key", params: { name: "x" }, text: "no.such.key" },
  ])("t($key) → $text", async ({ key, params, text }) => {
    const { t } = await freshI18n();
    expect(t(key, params)).toBe(text);
  });
});

describe("sticker catalogue", () => {
  const toUrl = (p: string | null) => (p ? `hudcache://x/${p}` : null);
  const sticker = (path: string | null, failed: "error" | null = null) => ({
    path,
    failed,
    width: 64,
    height: 32,
  });

  it("sorts stickers into images, attempted ids and unknown ones", () => {
    const stickers = new Map([
      ["ok", sticker("/c/ok.png")],
      ["failed", sticker(null, "error")],
      ["pending", sticker(null)],
      ["broken", sticker("/c/broken.png")],
    ]);
    const built = buildCatalogue(stickers, new Set(["hudcache://x//c/broken.png"]), toUrl);
    expect([...built.entries]).toEqual([
      ["ok", { url: "hudcache://x//c/ok.png", width: 64, height: 32 }],
    ]);
    expect([...built.attempted].sort()).toEqual(["broken", "failed"]);
  });

  it("an image failure of a sticker URL marks it attempted once; other URLs are ignored", () => {
    const catalogue = new StickerCatalogue(toUrl);
    catalogue.update(new Map([["s", sticker("/c/s.png")]]));
    const before = catalogue.value.value;
    catalogue.imageFailed("hudcache://x//c/avatar.png");
    expect(catalogue.value.value).toBe(before);
    catalogue.imageFailed("hudcache://x//c/s.png");
    const after = catalogue.value.value;
    expect(after.entries.size).toBe(0);
    expect([...after.attempted]).toEqual(["s"]);
    catalogue.imageFailed("hudcache://x//c/s.png");
    expect(catalogue.value.value).toBe(after);
  });
});

describe("bridge", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost().install();
  });
  afterEach(() => {
    delete window.tirnHost;
  });

  it("invoke resolves with the answer and rejects with the host's error text", async () => {
    host.on("hud_ipc_status", () => ({ connected: true }));
    host.on("hud_quit", () => {
      throw new Error("由 tirnApp 啟動時請從 tirnApp 關閉 HUD");
    });
    await expect(invoke("hud_ipc_status")).resolves.toEqual({ connected: true });
    await expect(invoke("hud_quit")).rejects.toBe("由 tirnApp 啟動時請從 tirnApp 關閉 HUD");
    expect(host.calls[0]).toEqual({ command: "hud_ipc_status", args: {} });
  });

  it("listen delivers events in order until unlistened", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("hud://panel", (p) => seen.push(p));
    host.emit("hud://panel", 1);
    host.emit("hud://panel", 2);
    unlisten();
    host.emit("hud://panel", 3);
    expect(seen).toEqual([1, 2]);
  });

  it("cacheUrl gives none for a null or empty path", () => {
    expect(cacheUrl(null)).toBeNull();
    expect(cacheUrl("")).toBeNull();
    expect(cacheUrl(undefined)).toBeNull();
    expect(cacheUrl("C:\\cache\\a.png")).toBe("hudcache://localhost/C%3A%5Ccache%5Ca.png");
  });

  it("without an injected host every call fails with a clear text", async () => {
    delete window.tirnHost;
    await expect(invoke("hud_window_state")).rejects.toBe("the tirnHost bridge is not available");
    expect(cacheUrl("/x")).toBeNull();
  });
});
