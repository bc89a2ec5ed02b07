// The built page in real headless Chromium, served with the same content
// security policy the host gives its webview. The host object is injected
// before any page script, as the window shell does; its commands are
// answered by a fake host in this process, so its backlog survives reloads.

import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import { chromium, type Browser, type Page } from "playwright-core";
import type { FakeHost } from "../fakeHost";

export const kChromium = "/usr/bin/chromium";
// Bounds for waiting on the page; generous because the machine is shared.
export const kWaitMs = 15_000;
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

export const kWait = { timeout: kWaitMs, interval: 50 };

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

/** Builds the page, serves it and starts Chromium (once per test file). */
export async function startBrowser(): Promise<void> {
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
}

export async function stopBrowser(): Promise<void> {
  await browser?.close();
  await new Promise((ok) => server?.close(ok));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
}

/** Opens the page with a fake host answering from `host`. */
export async function openPage(
  host: FakeHost,
  viewport = { width: 960, height: 540 },
  options: { reducedMotion?: "reduce" | "no-preference" } = {},
): Promise<{ page: Page; errors: string[]; logs: string[] }> {
  const context = await browser.newContext({ viewport, reducedMotion: options.reducedMotion });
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
