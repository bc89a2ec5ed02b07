// @vitest-environment node
//
// The built page in real headless Chromium, served with the same content
// security policy the host gives its webview. The host object is injected
// before any page script, as the window shell does; its commands are
// answered by a fake host in this process, so its backlog survives reloads.

import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";
import { chromium, type Browser, type Page } from "playwright-core";
import { FakeForwarder, FakeHost } from "../fakeHost";
import { entry, hello, history, message, roster, sessionStart } from "../frames";

const kChromium = "/usr/bin/chromium";
// Bounds for waiting on the page; generous because the machine is shared.
const kWaitMs = 15_000;
const kPoll = { timeout: kWaitMs, interval: 50 };
const kWebRoot = resolve(__dirname, "../..");

// The page's policy as the host configures it; the custom image scheme is
// left out because plain HTTP serves this copy.
const kPolicy = [
  "default-src 'self'",
  "base-uri 'self'",
  "form-action 'none'",
  "img-src 'self' blob: data:",
  "media-src 'none'",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "script-src 'self'",
  "connect-src 'self'",
  "object-src 'none'",
  "frame-src 'none'",
].join("; ");

const kTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

let outDir: string;
let server: Server;
let origin: string;
let browser: Browser;

/** Stands in for the window shell: `window.tirnHost` backed by this process. */
const kInjectedHost = `
  (() => {
    const listeners = new Map();
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(e.violatedDirective + " " + e.blockedURI));
    window.__emit = (event, payload) => {
      for (const h of [...(listeners.get(event) || [])]) h(payload);
    };
    window.tirnHost = {
      invoke: (command, args) => window.__hostInvoke(command, args || {}).then((r) => {
        if (r && r.error !== undefined) throw r.error;
        return r.value;
      }),
      listen: (event, handler) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return Promise.resolve(() => listeners.get(event).delete(handler));
      },
      cacheUrl: (path) => (path ? "hudcache://localhost/" + encodeURIComponent(path) : ""),
    };
  })();
`;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "tirn-hud-page-"));
  await build({ root: kWebRoot, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0]));
    const file = join(outDir, path === "/" ? "index.html" : path);
    if (!file.startsWith(outDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": kPolicy,
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  origin = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  browser = await chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
    ],
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((ok) => server?.close(ok));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

/** Opens the page with a fake host answering from `host`. */
async function openPage(host: FakeHost): Promise<{ page: Page; errors: string[]; logs: string[] }> {
  const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
  const page = await context.newPage();
  const errors: string[] = [];
  const logs: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
    logs.push(m.text());
  });
  await page.exposeFunction("__hostInvoke", async (command: string, args: object) => {
    try {
      return { value: (await host.invoke(command, args)) ?? null };
    } catch (reason) {
      return { error: reason };
    }
  });
  await page.addInitScript(kInjectedHost);
  // Events reach the page the way the shell delivers them.
  host.emit = (event, payload) => {
    void page.evaluate(
      ([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e, p),
      [event, payload] as const,
    );
  };
  await page.goto(`${origin}/index.html`);
  return { page, errors, logs };
}

const statusText = (page: Page) => page.locator("#hud-status").innerText();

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
    expect(await statusText(page)).toContain("#general");
    expect(await statusText(page)).toContain("Voice: 3 / 0");

    // Live frames after the backlog.
    fwd.forward({ t: "speaking", sessionId: "s1", users: ["a", "b"] });
    fwd.forward(history("s1", [message("m1"), message("m2")]));
    fwd.forward({ t: "locale", locale: "zh-TW" });
    await expect.poll(() => statusText(page), kPoll).toContain("語音成員: 3 / 2");
    expect(await statusText(page)).toContain("文字聊天: 2");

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
    await page.screenshot({ path: join(outDir, "..", "tirn-hud-page-hud.png") });
    await page.context().close();
  });

  it("a reload command brings the page back to the same state from the backlog", async () => {
    const host = new FakeHost();
    host.on("hud_window_state", () => ({ bench: false, stage: false, panelOpen: false }));
    host.on("hud_attach_state", () => ({ attached: null, reason: null, firstAttach: false }));
    host.on("hud_set_content", () => null);
    const fwd = new FakeForwarder(host);
    const { page, errors } = await openPage(host);
    await page.locator("#hud-status").waitFor({ timeout: kWaitMs });
    // Wait until the intake is live before frames are forwarded.
    await expect
      .poll(() => host.calls.some((c) => c.command === "hud_ipc_backlog"), kPoll)
      .toBe(true);
    fwd.forward(hello());
    fwd.forward(sessionStart("s7", { channelName: "raid" }));
    fwd.forward(roster("s7", [entry("a")]));
    await expect.poll(() => statusText(page), kPoll).toContain("Voice: 1 / 0");

    const loaded = page.waitForEvent("load");
    fwd.forward({ t: "cmd", cmd: "reload" });
    await loaded;
    await page.locator("#hud-status").waitFor({ timeout: kWaitMs });
    await expect.poll(() => statusText(page), kPoll).toContain("#raid");
    expect(await statusText(page)).toContain("Voice: 1 / 0");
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
    expect(await page.locator("#hud-status").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("goes on with the HUD view when the window mode cannot be read", async () => {
    const host = new FakeHost(); // answers no command at all
    const { page, logs } = await openPage(host);
    await page.locator("#hud-status").waitFor({ timeout: kWaitMs });
    expect(await page.locator("#bench").count()).toBe(0);
    expect(logs).toContainEqual(
      expect.stringContaining(
        "[hud] could not read the window mode: unknown command hud_window_state",
      ),
    );
    await page.context().close();
  });
});
