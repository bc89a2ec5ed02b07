// @vitest-environment node
//
// The built page in real headless Chromium, served with the same content
// security policy the host gives its webview. The host object is injected
// before any page script, as the window shell does; its commands are
// answered by a fake host in this process, so its backlog survives reloads.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeForwarder, FakeHost } from "../fakeHost";
import { entry, hello, history, message, roster, sessionStart } from "../frames";
import { kWait as kPoll, kWaitMs } from "./servedPage";
import { useServedPage } from "./useServedPage";

const served = useServedPage();

const kViewport = { width: 960, height: 540 };

/** Opens the page at `viewport` with `host` answering its commands. */
const openPage = (host: FakeHost, viewport = kViewport) => served.open(host, { viewport });

const statusText = (page: Page) => page.locator("#hud-status").innerText();
const voiceText = (page: Page) => page.locator("#voice-widget").innerText();

describe("the entry document in Chromium", { timeout: 60_000 }, () => {
  it("loads the HUD view under the content security policy and draws from the intake", async () => {
    const host = new FakeHost();
    host.on("hud_window_state", () => ({ bench: false, stage: true, panelOpen: false }));
    host.on("hud_set_content", () => null);
    const fwd = new FakeForwarder(host);
    // Frames from before the page loaded wait in the backlog.
    fwd.keep(hello());
    fwd.keep(sessionStart("s1", { channelName: "general" }));
    fwd.keep(roster("s1", [entry("a"), entry("b"), entry("c")]));
    fwd.keep({
      t: "theme",
      mode: "light",
      vars: { "--tirn-accent": "#ff0000", "--tirn-primary": "url(x.png)" },
    });

    const { page, errors } = await openPage(host);
    await page.locator("#hud-status").waitFor({ timeout: kWaitMs });
    await expect.poll(() => statusText(page), kPoll).toContain("tirnApp 1.2.3 (spawn)");
    expect(await statusText(page)).toContain("session s1");
    expect(await statusText(page)).toContain("3 人 · 講話中 0");

    // Live frames after the backlog.
    fwd.forward({ t: "speaking", sessionId: "s1", users: ["a", "b"] });
    fwd.forward(history("s1", [message("m1"), message("m2")]));
    fwd.forward({ t: "locale", locale: "zh-TW" });
    await expect.poll(() => statusText(page), kPoll).toContain("講話中 2 · locale zh-TW");
    // Passive and unpinned: the speakers are listed, nobody else.
    expect(await page.locator("#voice-widget .hud-member-name").allInnerTexts()).toEqual([
      "name-a",
      "name-b",
    ]);
    // The measured root size follows the scale (a 540 px window is below the 1080 px floor).
    await expect
      .poll(() => statusText(page), kPoll)
      .toContain("尺寸 medium ×1.00 根 16.00/16.00px");
    fwd.forward({ t: "settings", settings: { scale: "large" } });
    await expect.poll(() => statusText(page), kPoll).toContain("尺寸 large ×1.00 根 19.20/19.20px");
    fwd.forward({ t: "settings", settings: {} });
    await expect.poll(() => statusText(page), kPoll).toContain("根 16.00/16.00px");

    const doc = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      roots: document.querySelectorAll("#root").length,
      theme: document.documentElement.dataset.theme,
      accent: document.documentElement.style.getPropertyValue("--tirn-accent"),
      primary: document.documentElement.style.getPropertyValue("--tirn-primary"),
      lang_stored: localStorage.getItem("tirn-lang"),
      violations: (window as unknown as { __violations: string[] }).__violations,
    }));
    expect(doc).toEqual({
      title: "tirnHUD",
      lang: "zh-Hant",
      roots: 1,
      theme: "light",
      accent: "#ff0000",
      primary: "",
      lang_stored: "zh-TW",
      violations: [],
    });
    expect(errors).toEqual([]);
    // The gate starts closed and opens once a session is shown.
    expect(host.calls.filter((c) => c.command === "hud_set_content").map((c) => c.args)).toEqual([
      { visible: false },
      { visible: true },
    ]);
    await page.context().close();
  });

  it("a reload command brings the page back to the same state from the backlog", async () => {
    const host = new FakeHost();
    host.on("hud_window_state", () => ({ bench: false, stage: false, panelOpen: false }));
    host.on("hud_attach_state", () => ({ attached: null, reason: null, firstAttach: false }));
    host.on("hud_set_content", () => null);
    const fwd = new FakeForwarder(host);
    const { page, errors } = await openPage(host);
    await page.locator("#hud").waitFor({ timeout: kWaitMs });
    // Wait until the intake is live before frames are forwarded.
    await expect
      .poll(() => host.calls.some((c) => c.command === "hud_ipc_backlog"), kPoll)
      .toBe(true);
    fwd.forward(hello());
    fwd.forward(sessionStart("s7", { channelName: "raid" }));
    fwd.forward(roster("s7", [entry("a")]));
    fwd.forward({ t: "settings", settings: { voice: { pinned: true } } });
    await expect.poll(() => voiceText(page), kPoll).toContain("name-a");

    const loaded = page.waitForEvent("load");
    fwd.forward({ t: "cmd", cmd: "reload" });
    await loaded;
    await page.locator("#hud").waitFor({ timeout: kWaitMs });
    await expect.poll(() => voiceText(page), kPoll).toContain("name-a");
    expect(host.calls.filter((c) => c.command === "hud_ipc_backlog")).toHaveLength(2);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("loads the bench view when the window is in bench mode", async () => {
    const host = new FakeHost();
    host.on("hud_window_state", () => ({ bench: true, stage: false, panelOpen: false }));
    host.on("hud_ipc_status", () => ({
      connected: true,
      serverApp: "tirnApp",
      serverVersion: "1.2.3",
      framesReceived: 3,
    }));
    const fwd = new FakeForwarder(host);
    fwd.keep(hello());
    const { page, errors } = await openPage(host);
    await page.locator("#bench").waitFor({ timeout: kWaitMs });
    await expect
      .poll(() => page.locator("#bench").innerText(), kPoll)
      .toContain("已連上 tirnApp 1.2.3");
    expect(await page.locator("#bench").innerText()).toContain("hello");
    expect(await page.locator("#hud").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("goes on with the HUD view when the window mode cannot be read", async () => {
    const host = new FakeHost(); // answers no command at all
    const { page, logs } = await openPage(host);
    await page.locator("#hud").waitFor({ timeout: kWaitMs, state: "attached" });
    expect(await page.locator("#bench").count()).toBe(0);
    expect(logs).toContainEqual(
      expect.stringContaining(
        "[hud] could not read the window mode: unknown command hud_window_state",
      ),
    );
    await page.context().close();
  });
});
