import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startHudRuntime, type HudRuntimeDeps } from "../src/runtime/hudRuntime";
import { ContentGate } from "../src/runtime/contentGate";
import { currentLocale } from "../src/runtime/i18n";
import { AttachMirror, PanelMirror } from "../src/runtime/mirrors";
import { RequestTable } from "../src/runtime/requests";
import { StickerCatalogue } from "../src/runtime/stickers";
import { PageStore } from "../src/store/store";
import { FakeForwarder, FakeHost, flush } from "./fakeHost";
import { hello, message, messageNew, openSession } from "./frames";

let host: FakeHost;
let fwd: FakeForwarder;

function deps(): HudRuntimeDeps {
  return {
    store: new PageStore(),
    requests: new RequestTable(),
    gate: new ContentGate(),
    panel: new PanelMirror(),
    attach: new AttachMirror(),
    stickers: new StickerCatalogue((p) => (p ? `hudcache://x${p}` : null)),
    root: document.createElement("html"),
    reload: vi.fn(),
  };
}

beforeEach(() => {
  localStorage.clear();
  currentLocale.value = "en";
  host = new FakeHost().install();
  host.on("hud_set_content", () => null);
  host.on("hud_window_state", () => ({ panelOpen: false, bench: false, stage: false }));
  host.on("hud_attach_state", () => ({ attached: null, reason: null, firstAttach: false }));
  fwd = new FakeForwarder(host);
});

afterEach(() => vi.restoreAllMocks());

describe("HUD view start-up", () => {
  it("starts gate, mirrors, appliers and then the intake, and stops them all", async () => {
    const d = deps();
    const running = startHudRuntime(false, d);
    await running.ready;
    expect(host.calls.map((c) => c.command)).toEqual([
      "hud_set_content",
      "hud_window_state",
      "hud_attach_state",
      "hud_ipc_backlog",
    ]);
    expect(host.calls[0].args).toEqual({ visible: false });
    expect(d.root.dataset.theme).toBe("dark");
    for (const e of ["hud://panel", "hud://attach", "hud://ipc"])
      expect(host.listenerCount(e)).toBe(1);

    running.stop();
    for (const e of ["hud://panel", "hud://attach", "hud://ipc"])
      expect(host.listenerCount(e)).toBe(0);
  });

  it("theme, locale and stickers follow the frames that arrive", async () => {
    const d = deps();
    // The backlog already holds a theme; a live frame changes it later.
    fwd.keep({
      t: "theme",
      mode: "light",
      vars: { "--tirn-primary": "#fff", "--tirn-accent": "#00f" },
    });
    const running = startHudRuntime(false, d);
    await running.ready;
    expect(d.root.style.getPropertyValue("--tirn-accent")).toBe("#00f");
    expect(d.root.dataset.theme).toBe("light");

    fwd.forward({ t: "theme", mode: "dark", vars: { "--tirn-primary": "#000" } });
    expect(d.root.style.getPropertyValue("--tirn-accent")).toBe("");
    expect(d.root.style.getPropertyValue("--tirn-primary")).toBe("#000");

    fwd.forward({ t: "locale", locale: "zh-TW" });
    expect(currentLocale.value).toBe("zh-TW");
    expect(localStorage.getItem("tirn-lang")).toBe("zh-TW");

    for (const f of openSession()) fwd.forward(f);
    fwd.forward(
      messageNew(
        "s1",
        message("m", { stickers: [{ id: "abcd", local: "/c/abcd.png", width: 64, height: 64 }] }),
      ),
    );
    expect(d.stickers.value.value.entries.get("abcd")?.url).toBe("hudcache://x/c/abcd.png");

    // A new hello ends the session: the catalogue empties with the store.
    fwd.forward(hello());
    expect(d.stickers.value.value.entries.size).toBe(0);
    running.stop();
  });

  it("stage mode does not ask the attach tracker", async () => {
    const running = startHudRuntime(true, deps());
    await running.ready;
    await flush();
    expect(host.calls.map((c) => c.command)).not.toContain("hud_attach_state");
    running.stop();
  });
});
