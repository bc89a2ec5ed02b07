// The built page in real headless Chromium (Debian's), served over loopback
// HTTP with the content security policy the host gives its webview. The host
// object is injected before any page script, as the window shell does, and
// its commands are answered by a fake host in the test process, so its
// backlog survives reloads.

import { createServer, type Server } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import {
  chromium,
  type Browser,
  type BrowserContext,
  type BrowserContextOptions,
  type Page,
} from "playwright-core";
import type { FakeHost } from "../fakeHost";

const kChromium = "/usr/bin/chromium";
const kWebRoot = fileURLToPath(new URL("../..", import.meta.url));

/** Bound for waiting on the page; generous because the machine is shared. */
export const kWaitMs = 15_000;
/** Polling options for `expect.poll` with the same bound. */
export const kWait = { timeout: kWaitMs, interval: 50 };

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

const kChromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];

/** Stands in for the window shell: `window.tirnHost` backed by this process. */
const injectedHost = (cachePrefix: string) => `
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
      cacheUrl: (path) => (path ? ${JSON.stringify(cachePrefix)} + encodeURIComponent(path) : ""),
    };
  })();
`;

/** Starts Debian's headless Chromium with the harness's switches and `extraArgs`. */
export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: [...kChromiumArgs, ...extraArgs],
  });
}

export interface OpenOptions extends BrowserContextOptions {
  /**
   * Where cache images point: the host's own scheme (which this server does
   * not serve, as a page without a host cache sees it) or files of `media`
   * served by this server under /media/.
   */
  cache?: "hudcache" | "served";
}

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
  /** Files served under /media/ (stand-ins for the session cache). */
  readonly media = new Map<string, Buffer>();
  private server: Server | null = null;
  private browser: Browser | null = null;
  private originUrl = "";

  /** Where the page is served, e.g. "http://127.0.0.1:40123". */
  get origin(): string {
    return this.originUrl;
  }

  /** Builds the page, serves it and starts Chromium (once per test file). */
  async start(): Promise<void> {
    await build({
      root: kWebRoot,
      logLevel: "silent",
      build: { outDir: this.outDir, emptyOutDir: true },
    });
    this.server = createServer((req, res) => {
      const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0]));
      if (path.startsWith("/media/")) {
        const body = this.media.get(path.slice(7));
        if (!body) return void res.writeHead(404).end();
        res.writeHead(200, { "Content-Type": "image/png" });
        return void res.end(body);
      }
      const file = join(this.outDir, path === "/" ? "index.html" : path);
      if (!file.startsWith(this.outDir) || !existsSync(file)) return void res.writeHead(404).end();
      res.writeHead(200, {
        "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": kPolicy,
      });
      res.end(readFileSync(file));
    });
    await new Promise<void>((ok) => this.server!.listen(0, "127.0.0.1", ok));
    const address = this.server.address();
    this.originUrl = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
    this.browser = await launchChromium();
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    await new Promise((ok) => (this.server ? this.server.close(ok) : ok(undefined)));
    rmSync(this.outDir, { recursive: true, force: true });
  }

  /** A fresh context of the harness's browser, for pages that are not the HUD page. */
  newContext(options: BrowserContextOptions = {}): Promise<BrowserContext> {
    return this.browser!.newContext(options);
  }

  /**
   * Opens the page with `host` answering its commands; events the test emits
   * on `host` reach the page as the shell delivers them. `beforeLoad` runs
   * before the page is loaded (to install a fake clock, for instance).
   */
  async open(
    host: FakeHost,
    options: OpenOptions = {},
    beforeLoad?: (page: Page) => Promise<void>,
  ): Promise<OpenedPage> {
    const { cache = "hudcache", ...contextOptions } = options;
    const context = await this.browser!.newContext({
      viewport: { width: 960, height: 640 },
      ...contextOptions,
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
    await page.addInitScript(
      injectedHost(cache === "served" ? "/media/" : "hudcache://localhost/"),
    );
    host.emit = (event, payload) => {
      void page
        .evaluate(
          ([e, p]) =>
            (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e, p),
          [event, payload] as const,
        )
        // The page may already be closed when a late event arrives.
        .catch(() => {});
    };
    await beforeLoad?.(page);
    await page.goto(`${this.originUrl}/index.html`);
    return { page, errors, logs, close: () => context.close() };
  }
}
