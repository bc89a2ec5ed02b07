// The built page in real headless Chromium, served over loopback with the
// content security policy the host gives its webview, and `window.tirnHost`
// injected before any page script, answered by a FakeHost in this process.

import { createServer, type Server } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium, type Browser, type Page } from "playwright-core";
import type { FakeHost } from "../fakeHost";

const kChromium = "/usr/bin/chromium";
const kWebRoot = fileURLToPath(new URL("../..", import.meta.url));

export const kPolicy = [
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
      cacheUrl: (path) => (path ? "/media/" + encodeURIComponent(path) : ""),
    };
  })();
`;

export interface ServedPage {
  outDir: string;
  origin: string;
  browser: Browser;
  /** Extra files served under /media/ (stand-ins for the session cache). */
  media: Map<string, Buffer>;
  close(): Promise<void>;
}

/** Builds the page, serves it and starts Chromium. */
export async function servePage(): Promise<ServedPage> {
  const outDir = mkdtempSync(join(tmpdir(), "tirn-hud-text-"));
  await build({ root: kWebRoot, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  const media = new Map<string, Buffer>();
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0]));
    if (path.startsWith("/media/")) {
      const body = media.get(path.slice(7));
      if (!body) return void res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": "image/png" });
      return void res.end(body);
    }
    const file = join(outDir, path === "/" ? "index.html" : path);
    if (!file.startsWith(outDir) || !existsSync(file)) return void res.writeHead(404).end();
    res.writeHead(200, {
      "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": kPolicy,
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const origin = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  const browser = await chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
  return {
    outDir,
    origin,
    browser,
    media,
    close: async () => {
      await browser.close();
      await new Promise((ok) => server.close(ok));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

export interface OpenedPage {
  page: Page;
  errors: string[];
  logs: string[];
}

/** Opens the page with `host` answering its commands and emitting its events. */
export async function openPage(
  served: ServedPage,
  host: FakeHost,
  viewport = { width: 1280, height: 720 },
  locale = "en",
): Promise<OpenedPage> {
  const context = await served.browser.newContext({ viewport, locale });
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
  host.emit = (event, payload) => {
    void page
      .evaluate(
        ([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e, p),
        [event, payload] as const,
      )
      .catch(() => {});
  };
  await page.goto(`${served.origin}/index.html`);
  return { page, errors, logs };
}
