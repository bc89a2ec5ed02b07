// Viewport reports to the host: at mount, once settled, after resizes
// (debounced) and after each time the window was shown.

import { errorText } from "../bridge";
import type { HudHost, ViewportCause } from "../runtime/host";

export const kSettledMs = 600;
export const kResizeDebounceMs = 150;
export const kShownDelayMs = 250;

function measure(cause: ViewportCause) {
  const root = document.documentElement as HTMLElement | null;
  return {
    cause,
    width: window.innerWidth,
    height: window.innerHeight,
    dpr: window.devicePixelRatio,
    doc: [root ? root.scrollWidth : -1, root ? root.scrollHeight : -1] as [number, number],
  };
}

/** Starts the reports; answers the function that stops them. */
export function startViewportReports(host: Pick<HudHost, "reportViewport" | "listen">): () => void {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const report = (cause: ViewportCause) => {
    if (stopped) return;
    host
      .reportViewport(measure(cause))
      .catch((reason) => console.warn("[hud] viewport report failed:", errorText(reason)));
  };
  const later = (ms: number, cause: ViewportCause) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      report(cause);
    }, ms);
    timers.add(timer);
  };
  const onResize = () => {
    if (resizeTimer !== null) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      report("resize");
    }, kResizeDebounceMs);
  };
  report("mounted");
  later(kSettledMs, "settled");
  window.addEventListener("resize", onResize);
  let unlisten: (() => void) | null = null;
  host
    .listen("hud://shown", () => later(kShownDelayMs, "shown"))
    .then((u) => (stopped ? u() : (unlisten = u)))
    .catch((reason) => console.warn("[hud] could not follow the shown event:", errorText(reason)));
  return () => {
    stopped = true;
    window.removeEventListener("resize", onResize);
    for (const t of timers) clearTimeout(t);
    if (resizeTimer !== null) clearTimeout(resizeTimer);
    unlisten?.();
  };
}
