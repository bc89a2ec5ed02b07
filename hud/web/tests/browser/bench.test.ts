// @vitest-environment node
//
// The bench view of the built page in headless Chromium, against a fake host
// that answers like tirnhud in --bench mode.

import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeForwarder, FakeHost } from "../fakeHost";
import { hello } from "../frames";
import type { ServedPage } from "./servedPage";
import { useServedPage } from "./useServedPage";

const kWaitMs = 15_000;
const kPoll = { timeout: kWaitMs, interval: 50 };

const served = useServedPage();

const kMonitors = [
  {
    index: 0,
    name: "Xvfb-0",
    dpi: 96,
    scaleFactor: 1,
    bounds: { x: 0, y: 0, width: 1920, height: 1080 },
    workArea: { x: 0, y: 0, width: 1920, height: 1050 },
    primary: true,
  },
  {
    index: 1,
    name: null,
    dpi: null,
    scaleFactor: 1.5,
    bounds: { x: 1920, y: 0, width: 2560, height: 1440 },
    workArea: { x: 1920, y: 0, width: 2560, height: 1440 },
    primary: false,
  },
];

function snapshot(over: Record<string, unknown> = {}) {
  return {
    visible: true,
    clickThrough: false,
    alwaysOnTop: true,
    focused: true,
    panelOpen: false,
    hasContent: false,
    bench: true,
    stage: false,
    position: { x: 480, y: 205 },
    size: { width: 960, height: 640 },
    scaleFactor: 1,
    monitor: kMonitors[0],
    exStyle: "WS_EX_TOOLWINDOW | WS_EX_TOPMOST",
    style: "WS_POPUP | WS_VISIBLE",
    styleCheck: { missing: ["WS_EX_LAYERED"], unexpected: ["WS_CAPTION", "WS_BORDER"] },
    hwnd: "0x3A0001",
    appVersion: "B2.6.51",
    webviewVersion: null,
    webview2: { customEnvironment: true, reputationCheckingDisabled: false },
    platform: "windows",
    logPath: "/tmp/tirnhud-bench.log",
    logBroken: false,
    ...over,
  };
}

/** A host in bench mode whose answers the test may change at any time. */
function benchHost() {
  const host = new FakeHost();
  const answers = {
    window: snapshot(),
    attach: {
      attached: null as unknown,
      reason: "builtinTool" as string | null,
      firstAttach: false,
    },
    input: { hotkey: "Shift+Backquote" as string | null },
    settings: { hotkey: "Shift+Backquote", blacklist: [], startupHint: true, appExe: null },
    ipc: {
      mode: "Spawn",
      spawned: true,
      pipe: "/run/tirn/hud.sock",
      connected: true,
      serverApp: "tirnApp",
      serverVersion: "1.2.3",
      serverMode: null as string | null,
      cacheRoot: null as string | null,
      framesReceived: 42,
      lastError: null as string | null,
    },
  };
  host.on("hud_window_state", () => answers.window);
  host.on("hud_monitors", () => kMonitors);
  host.on("hud_attach_state", () => answers.attach);
  host.on("hud_input_state", () => answers.input);
  host.on("hud_settings", () => answers.settings);
  host.on("hud_ipc_status", () => answers.ipc);
  host.on("hud_report_viewport", () => null);
  for (const command of [
    "hud_show",
    "hud_hide",
    "hud_probe_click_through",
    "hud_focus_self",
    "hud_restore_foreground",
    "hud_cover_monitor",
    "hud_open_panel",
    "hud_close_panel",
  ]) {
    host.on(command, () => answers.window);
  }
  host.on("hud_set_attach_follow", () => answers.attach);
  host.on("hud_take_first_attach", () => answers.attach);
  host.on("hud_ipc_send", () => answers.ipc);
  const fwd = new FakeForwarder(host);
  return { host, answers, fwd };
}

async function openBench(
  host: FakeHost,
  options?: Parameters<ServedPage["open"]>[1],
  beforeLoad?: Parameters<ServedPage["open"]>[2],
) {
  const opened = await served.open(host, options, beforeLoad);
  await opened.page.locator("#bench").waitFor({ timeout: kWaitMs });
  // Live once the intake has read the backlog and the first refresh landed.
  await expect
    .poll(() => host.calls.some((c) => c.command === "hud_ipc_backlog"), kPoll)
    .toBe(true);
  await expect.poll(() => rowText(opened.page, "hwnd"), kPoll).not.toBe("-");
  return opened;
}

/**
 * Stops the page's fake clock a little ahead of its present, so that time
 * moves only when the test says so and a slow click cannot outlast a timer.
 * The present may overtake the target on a busy machine: then try again.
 */
async function freezeClock(page: Page): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      return;
    } catch (error) {
      if (attempt >= 5) throw error;
    }
  }
}

const row = (page: Page, label: string) =>
  page.locator(`.bench-row[data-label="${label}"] dd`).first();
const rowText = async (page: Page, label: string) => (await row(page, label).innerText()).trim();
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const calls = (host: FakeHost, command: string) =>
  host.calls.filter((c) => c.command === command).map((c) => c.args);

describe("the bench in Chromium", { timeout: 90_000 }, () => {
  it("draws its four panels with the host's state in every row", async () => {
    const { host, answers, fwd } = benchHost();
    fwd.keep(hello());
    const { page, errors, close } = await openBench(host);

    const titles = await page.locator(".bench-panel h2").allInnerTexts();
    expect(titles).toEqual([
      "視窗原語(P1.2)",
      "快捷鍵與輸入(P1.3)",
      "附著視窗追蹤(P1.4)",
      "pipe client(P1.5)",
    ]);
    const rows: [string, string, string | undefined][] = [
      ["visible / focused", "true / true", undefined],
      ["clickThrough / panel", "false / 關", undefined],
      ["bench", "true", undefined],
      ["exStyle", "WS_EX_TOOLWINDOW | WS_EX_TOPMOST", undefined],
      ["樣式檢查", "缺 WS_EX_LAYERED · 多 WS_CAPTION, WS_BORDER", "bad"],
      ["bounds (physical)", "480,205 960×640", undefined],
      ["monitor / dpi", "Xvfb-0 · dpi 96 · scale 1", undefined],
      ["app / webview2", "B2.6.51 / 不可得", undefined],
      ["webview2 減害", "自訂環境 ✓ · SmartScreen 關不掉 ✗", undefined],
      ["快捷鍵", "Shift+Backquote", "ok"],
      ["設定值", "Shift+Backquote", undefined],
      ["判定", "不附著 · 是常見的工具軟體(內建停用清單)", undefined],
      ["標題", "-", undefined],
      ["啟動提示", "否", undefined],
      ["連線", "已連上 tirnApp 1.2.3(server 說 mode=?,本地啟動 Spawn)", "ok"],
      ["pipe", "/run/tirn/hud.sock", undefined],
      ["快取根目錄", "(沒有 session)", undefined],
      ["收到訊息數", "42", undefined],
    ];
    for (const [label, text, tone] of rows) {
      expect(await rowText(page, label), label).toBe(text);
      const toned = row(page, label).locator("span").first();
      expect(await toned.getAttribute("data-tone"), label).toBe(tone ?? null);
    }
    // The log path in green, then the viewport once measured.
    await expect
      .poll(() => rowText(page, "log / 視口"), kPoll)
      .toBe("/tmp/tirnhud-bench.log · OS 960x640 · webview 960x640 dpr=1");
    expect(await row(page, "log / 視口").locator("span").first().getAttribute("data-tone")).toBe(
      "ok",
    );
    expect(await page.locator("#bench").innerText()).toContain(
      "背景應該看得到桌面 / 遊戲。若整個視窗是黑的,transparent 沒生效。",
    );
    expect(await page.locator("#bench-input").innerText()).toContain(
      "HUD 不掛任何鍵盤 hook(2026-09-18 拍板):面板取得焦點之後,按鍵本來就不會進到遊戲。 這裡要驗的是「面板打得了字」與「中文輸入法叫得出來」。",
    );
    expect(await page.locator("#bench-composer").getAttribute("placeholder")).toBe(
      "模擬 composer:在這裡打字(含注音 / 拼音)",
    );
    const attachNote = await page.locator("#bench-attach p").innerText();
    expect(attachNote).toBe(
      "判定會在前景視窗變動時自動更新 —— 切到別的視窗、再切回來看結果。 這裡沒有「重新判定」按鈕是刻意的:按按鈕的當下前景就是這個視窗,問誰都只會問到自己。\n「跟隨」在驗證台預設關著 —— 開了之後這個視窗會跟著前景視窗跑掉,按鈕就按不到了。",
    );
    expect(await page.locator("#bench-attach p b").innerText()).toBe("前景視窗變動時自動更新");
    // One button per monitor, the primary marked, an unknown DPI as "?".
    await expect.poll(() => button(page, "鋪滿螢幕 1 · dpi ?").count(), kPoll).toBe(1);
    expect(await button(page, "鋪滿螢幕 0(主) · dpi 96").count()).toBe(1);
    // The swatches: five black squares from clear to opaque, labelled.
    expect(await page.locator("#bench-swatches").innerText()).toBe("0\n0.25\n0.55\n0.85\n1");
    const swatch = await page
      .locator(".bench-swatch")
      .evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    expect(swatch).toEqual([
      "rgba(0, 0, 0, 0)",
      "rgba(0, 0, 0, 0.25)",
      "rgba(0, 0, 0, 0.55)",
      "rgba(0, 0, 0, 0.85)",
      "rgb(0, 0, 0)",
    ]);
    // The frame from the backlog is listed.
    expect(await page.locator(".bench-frame").first().innerText()).toMatch(/^hello \{"t":"hello"/);
    await page.screenshot({
      path: join(served.outDir, "..", "tirn-hud-bench.png"),
      fullPage: true,
    });

    // The host's state changes: an attach with its first-attach hint, a
    // broken log, a dropped connection, a failed hotkey.
    answers.attach = {
      attached: {
        hwnd: "0x1F00A",
        pid: 4242,
        title: "Raid Night",
        exe: "C:\\Games\\raid.exe",
        bounds: { x: 0, y: 0, width: 1920, height: 1080 },
        monitor: { index: null, dpi: null },
        blacklisted: false,
      },
      reason: null,
      firstAttach: true,
    };
    answers.window = snapshot({ logBroken: true, styleCheck: { missing: [], unexpected: [] } });
    answers.input = { hotkey: null };
    answers.ipc = { ...answers.ipc, connected: false, lastError: "pipe closed" };
    await expect.poll(() => rowText(page, "判定"), kPoll).toBe("附著");
    const changed: [string, string, string | undefined][] = [
      ["判定", "附著", "ok"],
      ["標題", "Raid Night", undefined],
      ["執行檔", "C:\\Games\\raid.exe", undefined],
      ["pid / hwnd", "4242 / 0x1F00A", undefined],
      ["邊界 / 螢幕", "0,0 1920×1080 · 螢幕 對不到 · dpi 取不到", undefined],
      ["啟動提示", "這個 session 第一次遇到它(待消費)", "warn"],
      ["樣式檢查", "通過", "ok"],
      ["快捷鍵", "註冊失敗(可能被別的程式佔走)", "bad"],
      ["連線", "未連上 · pipe closed", undefined],
    ];
    await expect.poll(() => rowText(page, "連線"), kPoll).toBe("未連上 · pipe closed");
    for (const [label, text, tone] of changed) {
      expect(await rowText(page, label), label).toBe(text);
      const toned = row(page, label).locator("span").first();
      expect(await toned.getAttribute("data-tone"), label).toBe(tone ?? null);
    }
    expect(await rowText(page, "log / 視口")).toMatch(
      /^\/tmp\/tirnhud-bench.log\(寫入已失敗,之後只剩 stderr\) · OS /,
    );
    expect(await row(page, "log / 視口").locator("span").first().getAttribute("data-tone")).toBe(
      "warn",
    );
    // An attach event is taken at once, without waiting for the next read.
    host.emit("hud://attach", { attached: null, reason: "mystery", firstAttach: false });
    await expect.poll(() => rowText(page, "判定"), kPoll).toBe("不附著 · mystery");
    expect(errors).toEqual([]);
    await close();
  });

  it("every button runs its command with the chosen delay and refreshes", async () => {
    const { host } = benchHost();
    const { page, errors, close } = await openBench(host);
    // 10 s is the default; the chosen delay is outlined.
    expect(await button(page, "10s").getAttribute("aria-pressed")).toBe("true");
    await button(page, "4s").click();
    expect(await button(page, "4s").getAttribute("aria-pressed")).toBe("true");
    expect(await button(page, "10s").getAttribute("aria-pressed")).toBe("false");
    const presses: [string, string, Record<string, unknown>][] = [
      ["hide(4s 後自動回來)", "hud_hide", { ms: 4000 }],
      ["穿透 4 秒後還原", "hud_probe_click_through", { ms: 4000 }],
      ["還原前景", "hud_restore_foreground", { ms: 4000 }],
      ["show", "hud_show", {}],
      ["取得焦點", "hud_focus_self", {}],
      ["鋪滿螢幕 1 · dpi ?", "hud_cover_monitor", { index: 1 }],
      ["開面板", "hud_open_panel", {}],
      ["返回遊戲", "hud_close_panel", {}],
      ["跟隨 開", "hud_set_attach_follow", { follow: true }],
      ["跟隨 關", "hud_set_attach_follow", { follow: false }],
      ["消費啟動提示", "hud_take_first_attach", {}],
    ];
    for (const [label, command, args] of presses) {
      const before = calls(host, command).length;
      const refreshes = calls(host, "hud_ipc_status").length;
      await button(page, label).click();
      await expect.poll(() => calls(host, command).length, kPoll).toBe(before + 1);
      expect(calls(host, command).at(-1), label).toEqual(args);
      // Followed by a refresh.
      await expect
        .poll(() => calls(host, "hud_ipc_status").length, kPoll)
        .toBeGreaterThan(refreshes);
    }
    await button(page, "30s").click();
    await button(page, "hide(30s 後自動回來)").click();
    await expect.poll(() => calls(host, "hud_hide").at(-1), kPoll).toEqual({ ms: 30000 });

    const before = Date.now();
    await button(page, "送一則 action.send").click();
    await button(page, "送一則 log").click();
    await expect.poll(() => host.sentFrames().length, kPoll).toBe(2);
    const [action, log] = host.sentFrames();
    expect(action).toMatchObject({ t: "action.send", text: "來自驗證台" });
    expect(Object.keys(action)).toEqual(["t", "reqId", "text"]);
    const stamp = Number(String(action.reqId).replace(/^bench-/, ""));
    expect(stamp).toBeGreaterThanOrEqual(before);
    expect(stamp).toBeLessThanOrEqual(Date.now());
    expect(log).toEqual({ t: "log", level: "info", msg: "bench ping" });
    expect(errors).toEqual([]);
    await close();
  });

  it("the primitives that undo themselves wait until the window state is known", async () => {
    const { host, answers } = benchHost();
    let release!: () => void;
    const known = new Promise<void>((ok) => (release = ok));
    // The first read decides the view; the bench's own reads wait.
    let reads = 0;
    host.on("hud_window_state", async () => {
      if (reads++ > 0) await known;
      return answers.window;
    });
    const { page, close } = await served.open(host);
    await page.locator("#bench").waitFor({ timeout: kWaitMs });
    for (const label of ["hide(10s 後自動回來)", "穿透 10 秒後還原", "還原前景"]) {
      expect(await button(page, label).isDisabled(), label).toBe(true);
    }
    expect(await button(page, "show").isDisabled()).toBe(false);
    expect(await rowText(page, "log / 視口")).toBe("- · 量測中");
    release();
    await expect.poll(() => button(page, "還原前景").isDisabled(), kPoll).toBe(false);
    await close();
  });

  it("quit needs a second press within 5 s; later it only arms again", async () => {
    const { host } = benchHost();
    host.on("hud_quit", () => {
      throw "由 tirnApp 啟動時請從 tirnApp 關閉 HUD(協定的 cmd shutdown),不要直接結束行程";
    });
    const { page, close } = await openBench(host, {}, (p) => p.clock.install());
    await freezeClock(page);
    // The first press only arms: the button asks again and offers a cancel.
    await button(page, "結束 tirnHUD").click();
    await button(page, "再按一次就結束").waitFor({ timeout: kWaitMs });
    expect(await button(page, "取消").count()).toBe(1);
    // After 5 s the arming is over; the next press arms again and quits nothing.
    await page.clock.fastForward(5100);
    await button(page, "結束 tirnHUD").waitFor({ timeout: kWaitMs });
    expect(await button(page, "取消").count()).toBe(0);
    await button(page, "結束 tirnHUD").click();
    await button(page, "再按一次就結束").waitFor({ timeout: kWaitMs });
    expect(calls(host, "hud_quit")).toHaveLength(0);
    // "取消" ends the arming as well.
    await button(page, "取消").click();
    await button(page, "結束 tirnHUD").waitFor({ timeout: kWaitMs });
    expect(calls(host, "hud_quit")).toHaveLength(0);
    // Two presses within 5 s quit; the host's refusal lands in the error line.
    await button(page, "結束 tirnHUD").click();
    await page.clock.fastForward(4500);
    await button(page, "再按一次就結束").click();
    await expect.poll(() => calls(host, "hud_quit").length, kPoll).toBe(1);
    await expect
      .poll(() => page.locator("#bench-error").innerText(), kPoll)
      .toContain("由 tirnApp 啟動時請從 tirnApp 關閉 HUD");
    expect(await button(page, "結束 tirnHUD").count()).toBe(1);
    await close();
  });

  // The webview's size times the device pixel ratio may differ from the
  // window's by rounding: max(2, ceil(dpr) + 1) physical pixels.
  it.each([
    [1, 2],
    [1.5, 3],
    [2, 3],
  ])("at dpr %s a difference of %s px is tolerated, one more is confirmed", async (dpr, slack) => {
    const { host, answers } = benchHost();
    const width = Math.round(960 * dpr);
    const height = Math.round(640 * dpr);
    answers.window = snapshot({ size: { width: width + slack, height } });
    const { page, errors, close } = await openBench(host, { deviceScaleFactor: dpr });
    const viewport = row(page, "log / 視口").locator("span").nth(1);
    const expected = (w: number, h: number) => `OS ${w}x${h} · webview 960x640 dpr=${dpr}`;
    await expect.poll(() => viewport.innerText(), kPoll).toBe(expected(width + slack, height));
    // Several measurements later it is still not highlighted.
    const reads = calls(host, "hud_window_state").length;
    await expect
      .poll(() => calls(host, "hud_window_state").length, kPoll)
      .toBeGreaterThan(reads + 3);
    expect(await viewport.getAttribute("data-tone")).toBeNull();
    // One pixel more, on the height this time: highlighted once confirmed.
    answers.window = snapshot({ size: { width, height: height - slack - 1 } });
    await expect.poll(() => viewport.getAttribute("data-tone"), kPoll).toBe("warn");
    expect(await viewport.innerText()).toBe(expected(width, height - slack - 1));
    // The measurements were reported to the host with their causes.
    const reports = calls(host, "hud_report_viewport");
    expect(reports[0]).toEqual({
      cause: "mounted",
      width: 960,
      height: 640,
      dpr,
      doc: expect.any(Array),
    });
    await expect
      .poll(() => calls(host, "hud_report_viewport").map((r) => r.cause), kPoll)
      .toContain("settled");
    expect(errors).toEqual([]);
    await close();
  });

  it("after 250 frames the newest 200 are listed, newest first, cut to 220 characters", async () => {
    const { host, fwd } = benchHost();
    const { page, close } = await openBench(host);
    expect(await page.locator("#bench-frames").innerText()).toBe("(還沒有訊息)");
    fwd.forward(hello());
    for (let i = 2; i <= 250; i++) {
      fwd.forward({ t: "log.line", i, pad: "x".repeat(i === 250 ? 400 : 10) });
    }
    await expect.poll(() => page.locator(".bench-frame").count(), kPoll).toBe(200);
    await expect
      .poll(() => page.locator(".bench-frame").first().innerText(), kPoll)
      .toMatch(/^log\.line \{"t":"log\.line","i":250,/);
    const texts = await page.locator(".bench-frame span").allInnerTexts();
    expect(texts[0]).toHaveLength(220);
    expect(texts[1]).toBe(JSON.stringify({ t: "log.line", i: 249, pad: "x".repeat(10) }));
    expect(texts[199]).toBe(JSON.stringify({ t: "log.line", i: 51, pad: "x".repeat(10) }));
    await close();
  });

  it("failing commands show their text in the red error line", async () => {
    const { host, answers } = benchHost();
    const { page, close } = await openBench(host);
    const line = page.locator("#bench-error");
    expect(await line.count()).toBe(0);
    // A failing button: its error stays up although the refreshes succeed.
    host.on("hud_hide", () => {
      throw "hide failed: the window is gone";
    });
    await button(page, "hide(10s 後自動回來)").click();
    await expect
      .poll(() => line.innerText().catch(() => ""), kPoll)
      .toBe("hide failed: the window is gone");
    expect(await line.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(237, 66, 69)");
    const reads = calls(host, "hud_ipc_status").length;
    await expect.poll(() => calls(host, "hud_ipc_status").length, kPoll).toBeGreaterThan(reads + 1);
    expect(await line.innerText()).toBe("hide failed: the window is gone");
    // The next action that works clears it.
    await button(page, "show").click();
    await expect.poll(() => line.count(), kPoll).toBe(0);
    // A failing source: shown, the other rows keep their values, and the next
    // good refresh clears it.
    host.on("hud_monitors", () => {
      throw "available_monitors failed";
    });
    await expect
      .poll(() => line.innerText().catch(() => ""), kPoll)
      .toBe("available_monitors failed");
    expect(await button(page, "鋪滿螢幕 0(主) · dpi 96").count()).toBe(1);
    expect(await rowText(page, "收到訊息數")).toBe("42");
    host.on("hud_monitors", () => [kMonitors[0]]);
    await expect.poll(() => line.count(), kPoll).toBe(0);
    expect(await button(page, "鋪滿螢幕 1 · dpi ?").count()).toBe(0);
    answers.ipc = { ...answers.ipc, framesReceived: 43 };
    await expect.poll(() => rowText(page, "收到訊息數"), kPoll).toBe("43");
    await close();
  });
});
