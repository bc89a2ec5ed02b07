// The bench's viewport check: does the webview fill the window the OS gave
// us? It compares the page's inner size times the device pixel ratio with the
// window's physical size from the host's snapshot. A single diverged
// measurement is often a resize still in flight, so a divergence counts as
// confirmed only when two measurements in a row saw the same page size.

import { signal, type ReadonlySignal } from "@preact/signals";
import { errorText } from "../bridge";
import type { ViewportCause } from "../protocol";
import type { HudHost } from "../runtime/host";

export interface PageMetrics {
  width: number;
  height: number;
  dpr: number;
  docWidth: number;
  docHeight: number;
}

export interface ViewportMeasurement extends PageMetrics {
  /** The window's physical size from the snapshot; null when it could not be read. */
  os: { width: number; height: number } | null;
  diverged: boolean;
  confirmed: boolean;
}

/** Rounding the scaled size can be off by one per device pixel, never less than 2 px. */
export function divergenceTolerance(dpr: number): number {
  return Math.max(2, Math.ceil(dpr) + 1);
}

export function diverges(page: PageMetrics, os: { width: number; height: number }): boolean {
  const tolerance = divergenceTolerance(page.dpr);
  return (
    Math.abs(Math.round(page.width * page.dpr) - os.width) > tolerance ||
    Math.abs(Math.round(page.height * page.dpr) - os.height) > tolerance
  );
}

/** The next measurement given the one before it. */
export function judge(
  page: PageMetrics,
  os: { width: number; height: number } | null,
  previous: ViewportMeasurement | null,
): ViewportMeasurement {
  const diverged = os !== null && diverges(page, os);
  const confirmed =
    diverged &&
    previous !== null &&
    previous.diverged &&
    previous.width === page.width &&
    previous.height === page.height;
  return { ...page, os, diverged, confirmed };
}

export function documentMetrics(): PageMetrics {
  const root = document.documentElement;
  return {
    width: window.innerWidth,
    height: window.innerHeight,
    dpr: window.devicePixelRatio || 1,
    docWidth: root.scrollWidth,
    docHeight: root.scrollHeight,
  };
}

export interface ViewportCheckDeps {
  host: Pick<HudHost, "reportViewport" | "windowState">;
  metrics: () => PageMetrics;
  /** Where a failed report or window read is shown. */
  onError: (text: string) => void;
}

const kSettleMs = 600;
const kDebounceMs = 150;
const kPollMs = 1000;

export class ViewportCheck {
  private readonly state = signal<ViewportMeasurement | null>(null);
  // Several measurements can be waiting for the host at once; only the
  // newest one may land.
  private newest = 0;

  constructor(private readonly deps: ViewportCheckDeps) {}

  get value(): ReadonlySignal<ViewportMeasurement | null> {
    return this.state;
  }

  /** Measures; with a cause, also reports the measurement to the host's log. */
  async measure(cause?: ViewportCause): Promise<void> {
    const ticket = ++this.newest;
    const page = this.deps.metrics();
    if (cause) {
      this.deps.host
        .reportViewport({
          cause,
          width: page.width,
          height: page.height,
          dpr: page.dpr,
          doc: [page.docWidth, page.docHeight],
        })
        .catch((reason) => this.deps.onError(errorText(reason)));
    }
    let os: { width: number; height: number } | null = null;
    try {
      const snapshot = await this.deps.host.windowState();
      os = snapshot?.size ?? null;
    } catch (reason) {
      if (ticket === this.newest) this.deps.onError(errorText(reason));
    }
    if (ticket !== this.newest) return;
    this.state.value = judge(page, os, this.state.peek());
  }

  /**
   * Runs the check for a mounted page: "mounted" now, "settled" a little
   * later, "resize" and "content" after changes have calmed down, and a
   * silent measurement every second. `blocks` are the page's top-level blocks.
   */
  start(blocks: () => Element[]): () => void {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const debounced = (cause: ViewportCause) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      return () => {
        if (timer !== null) {
          clearTimeout(timer);
          timers.delete(timer);
        }
        timer = setTimeout(() => void this.measure(cause), kDebounceMs);
        timers.add(timer);
      };
    };
    void this.measure("mounted");
    const settled = setTimeout(() => void this.measure("settled"), kSettleMs);
    const poll = setInterval(() => void this.measure(), kPollMs);
    const onResize = debounced("resize");
    window.addEventListener("resize", onResize);
    const observer = this.observeBlocks(blocks(), debounced("content"));
    return () => {
      clearTimeout(settled);
      clearInterval(poll);
      for (const t of timers) clearTimeout(t);
      window.removeEventListener("resize", onResize);
      observer?.disconnect();
      this.newest++;
    };
  }

  private observeBlocks(blocks: Element[], onChange: () => void): ResizeObserver | null {
    if (typeof ResizeObserver === "undefined") return null;
    // The observer reports every block once when it starts watching; only
    // later sizes are changes.
    const sizes = new Map<Element, string>();
    const observer = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const size = `${entry.contentRect.width}x${entry.contentRect.height}`;
        const before = sizes.get(entry.target);
        sizes.set(entry.target, size);
        if (before !== undefined && before !== size) changed = true;
      }
      if (changed) onChange();
    });
    for (const block of blocks) observer.observe(block);
    return observer;
  }
}
