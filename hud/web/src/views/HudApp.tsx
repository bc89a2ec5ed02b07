// The HUD view module: starts the page runtime and the view's watchers and
// draws, bottom to top, the stage backdrop and status line (stage mode), the
// panel bar (panel open), the voice widget, the text widget, the startup
// hint and the toast. The document background stays transparent.

import { render } from "preact";
import { useEffect, useLayoutEffect, useMemo } from "preact/hooks";
import { startViewWatchers } from "../models/hudView";
import { rootFontSize } from "../models/scale";
import { startHudRuntime } from "../runtime/hudRuntime";
import { documentModels, ModelsContext, useModels, type HudModels } from "./models";
import { PanelBar } from "./hud/PanelBar";
import { StageBackdrop, StageStatus } from "./hud/StageBackdrop";
import { StartupHintBanner, ToastBanner } from "./hud/Transients";
import { VoiceWidget } from "./hud/VoiceWidget";
import "../styles/hud.css";
import { TextWidget } from "./text/TextWidget";

export interface HudAppProps {
  stage: boolean;
  models: HudModels;
}

/**
 * The root font size follows the window height and the chosen scale; set
 * before the frame is painted, so that no frame shows the old size.
 */
function useRootScale() {
  const { store } = useModels();
  // Only the scale: reading the whole state would draw the layout and every
  // widget again for each chat message or speaking change.
  const scaleSignal = useMemo(() => store.select((s) => s.settings.scale), [store]);
  const scale = scaleSignal.value;
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.style.fontSize = rootFontSize(scale);
    root.dataset.scale = scale;
  }, [scale]);
}

export function HudLayout({ stage }: { stage: boolean }) {
  const { panel } = useModels();
  useRootScale();
  const panelOpen = panel.open.value;
  return (
    <div
      id="hud"
      class="hud-root"
      data-stage={stage ? "1" : "0"}
      data-panel={panelOpen ? "1" : "0"}
    >
      {stage && <StageBackdrop />}
      {stage && <StageStatus />}
      <PanelBar open={panelOpen} />
      <VoiceWidget />
      <TextWidget />
      <StartupHintBanner />
      <ToastBanner />
    </div>
  );
}

export function HudApp({ stage, models }: HudAppProps) {
  useEffect(() => {
    const running = startHudRuntime(stage, {
      ...models,
      root: document.documentElement,
      reload: () => window.location.reload(),
    });
    const stopView = startViewWatchers(models, models);
    return () => {
      stopView();
      running.stop();
    };
  }, [stage, models]);
  return (
    <ModelsContext.Provider value={models}>
      <HudLayout stage={stage} />
    </ModelsContext.Provider>
  );
}

export function mountHud(root: HTMLElement, stage: boolean): void {
  render(<HudApp stage={stage} models={documentModels(stage)} />, root);
}
