// Stage mode: a fake game scene behind the widgets and a status line with
// what the page knows, for trying the HUD without a game.

import { useEffect, useState } from "preact/hooks";
import { expectedRootPx, heightFactor, kScaleWeights } from "../../models/scale";
import { useModels } from "../models";

export function StageBackdrop() {
  return (
    <div class="stage" aria-hidden="true">
      <div class="stage-sky" />
      <div class="stage-glow" />
      <div class="stage-mountains stage-mountains-far" />
      <div class="stage-mountains stage-mountains-near" />
      <div class="stage-fog" />
      <div class="stage-ground" />
      <div class="stage-vignette" />
      <div class="stage-crosshair" />
      <div class="stage-bars">
        <div class="stage-bar" data-kind="health" style={{ width: "72%" }} />
        <div class="stage-bar" data-kind="stamina" style={{ width: "55%" }} />
        <div class="stage-bar" data-kind="mana" style={{ width: "88%" }} />
      </div>
      <div class="stage-minimap">
        <div class="stage-minimap-dot" />
      </div>
      <div class="stage-label">tirnHUD --stage · 模擬遊戲畫面</div>
    </div>
  );
}

function useWindowHeight(): number {
  const [height, setHeight] = useState(window.innerHeight);
  useEffect(() => {
    const onResize = () => setHeight(window.innerHeight);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return height;
}

/**
 * The document's computed root font size, read again only when the scale or
 * the window height changes: reading computed style during every render
 * forces a style pass over the whole document on each frame from tirnApp.
 */
function useRootFontPx(scale: string, height: number): number {
  const [px, setPx] = useState(0);
  // An effect runs after the layout effect that applies the root size.
  useEffect(() => {
    const read = parseFloat(getComputedStyle(document.documentElement).fontSize);
    setPx(Number.isFinite(read) ? read : 0);
  }, [scale, height]);
  return px;
}

export function StageStatus() {
  const { store, panel } = useModels();
  const state = store.signal.value;
  const height = useWindowHeight();
  const scale = state.settings.scale;
  const root = useRootFontPx(scale, height);
  const parts = [
    state.connected && state.server
      ? `${state.server.app} ${state.server.version} (${state.server.mode})`
      : "未連線",
    `self=${state.selfUser?.id ?? "?"}`,
    state.session ? `session ${state.session.id.slice(0, 8)}` : "無 session",
    state.roster === null ? "roster 未收到" : `${state.roster.length} 人`,
    `講話中 ${state.speaking.size}`,
    `locale ${state.locale ?? "—"}`,
    panel.open.value ? "面板開" : "面板關",
    `尺寸 ${scale} ×${heightFactor(height).toFixed(2)} 根 ${root.toFixed(2)}/${expectedRootPx(height, scale).toFixed(2)}px`,
  ];
  return (
    <div id="hud-status" class="stage-status" data-weight={kScaleWeights[scale]}>
      {parts.join(" · ")}
    </div>
  );
}
