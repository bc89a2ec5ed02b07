// The built page served over loopback HTTP with the host's content security
// policy, opened in Debian's headless Chromium. `window.tirnHost` is injected
// before any page script, as the window shell does, and answered by a fake
// host in the test process.

import { createServer, type Server } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import { chromium, type Browser, type BrowserContextOptions, type Page } from "playwright-core";
import type { FakeHost } from "../fakeHost";

const kChromium = "/usr/bin/chromium";
const kWebRoot = resolve(__dirname, "../..");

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

export interface OpenedPage {
  page: Page;
  /** Page errors and console errors. */
  errors: string[];
  /** Every console message. */
  logs: string[];
  close: () => Promise<void>;
}

export class ServedPage {
  readonly outDir = mkdtempSync(join(tmpdir(), "tirn-hud-page-"));
  private server: Server | null = null;
  private browser: Browser | null = null;
  private origin = "";

  async start(): Promise<void> {
    await build({
      root: kWebRoot,
      logLevel: "silent",
      build: { outDir: this.outDir, emptyOutDir: true },
    });
    this.server = createServer((req, res) => {
      const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0]));
      const file = join(this.outDir, path === "/" ? "index.html" : path);
      if (!file.startsWith(this.outDir) || !existsSync(file)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, {
        "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": kPolicy,
      });
      res.end(readFileSync(file));
    });
    await new Promise<void>((ok) => this.server!.listen(0, "127.0.0.1", ok));
    const address = this.server.address();
    this.origin = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
    this.browser = await chromium.launch({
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

  async stop(): Promise<void> {
    await this.browser?.close();
    await new Promise((ok) => (this.server ? this.server.close(ok) : ok(undefined)));
    rmSync(this.outDir, { recursive: true, force: true });
  }

  /**
   * Opens the page with `host` answering its commands; events the test emits
   * on `host` reach the page as the shell delivers them. `beforeLoad` runs
   * before the page is loaded (to install a fake clock, for instance).
   */
  async open(
    host: FakeHost,
    options: BrowserContextOptions = {},
    beforeLoad?: (page: Page) => Promise<void>,
  ): Promise<OpenedPage> {
    const context = await this.browser!.newContext({
      viewport: { width: 960, height: 640 },
      ...options,
    });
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
      void page.evaluate(
        ([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e, p),
        [event, payload] as const,
      );
    };
    await beforeLoad?.(page);
    await page.goto(`${this.origin}/index.html`);
    return { page, errors, logs, close: () => context.close() };
  }
}
