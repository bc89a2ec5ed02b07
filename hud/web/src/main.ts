// Entry script: asks the host which view this window shows and loads that
// view's module on demand.

import "./styles/index.css";
import { errorText } from "./bridge";
import { host } from "./runtime/host";
import { isObject } from "./store/normalize";

export interface WindowMode {
  bench: boolean;
  stage: boolean;
}

export async function readWindowMode(): Promise<WindowMode> {
  try {
    const snapshot: unknown = await host.windowState();
    const s = isObject(snapshot) ? snapshot : {};
    return { bench: s.bench === true, stage: s.stage === true };
  } catch (reason) {
    console.warn("[hud] could not read the window mode:", errorText(reason));
    return { bench: false, stage: false };
  }
}

async function boot(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) return;
  const mode = await readWindowMode();
  document.documentElement.dataset.view = mode.bench ? "bench" : "hud";
  if (mode.bench) {
    const { mountBench } = await import("./views/BenchApp");
    mountBench(root);
  } else {
    const { mountHud } = await import("./views/HudApp");
    mountHud(root, mode.stage);
  }
}

void boot();
