// The HUD view module. For now it starts the page runtime and draws a plain
// status card from the store; the voice and text widgets draw from the same
// store.

import { render } from "preact";
import { useEffect } from "preact/hooks";
import { pageStore } from "../store/store";
import { documentRuntimeDeps, startHudRuntime } from "../runtime/hudRuntime";
import { attachMirror, panelMirror } from "../runtime/mirrors";
import { translator } from "../runtime/i18n";
import { useContentGate } from "../runtime/hooks";
import { ModelsContext, documentModels, type HudModels } from "./models";

export interface HudAppProps {
  stage: boolean;
}

const connected = pageStore.select((s) => s.connected);
const server = pageStore.select((s) => s.server);
const session = pageStore.select((s) => s.session);
const rosterCount = pageStore.select((s) => s.roster?.length ?? null);
const speakingCount = pageStore.select((s) => s.speaking.size);
const messageCount = pageStore.select((s) => s.messages?.length ?? null);

export function HudStatus({ stage }: HudAppProps) {
  const t = translator.value;
  // Something to show while in a voice session; the host hides the window otherwise.
  useContentGate("status", session.value !== null);
  const game = attachMirror.value.value.game;
  const parts = [
    connected.value && server.value
      ? `${server.value.app} ${server.value.version} (${server.value.mode})`
      : t("hud.disconnected"),
    session.value ? `#${session.value.channelName || session.value.id}` : "—",
    `${t("hud.voiceTitle")}: ${rosterCount.value ?? "—"} / ${speakingCount.value}`,
    `${t("hud.textTitle")}: ${messageCount.value ?? "—"}`,
  ];
  return (
    <div
      id="hud-status"
      data-stage={stage ? "1" : "0"}
      data-panel={panelMirror.open.value ? "open" : "closed"}
      class="fixed left-4 top-4 rounded-md border border-outline bg-primary/80 px-3 py-2 text-sm text-foreground"
    >
      <div>{parts.join(" · ")}</div>
      {game && <div class="text-muted">{game.title || t("hud.currentGame")}</div>}
    </div>
  );
}

export interface HudViewProps extends HudAppProps {
  models: HudModels;
}

/**
 * The HUD view, bottom to top: stage backdrop, panel bar, voice widget, text
 * widget, startup hint, toast. Components reach the models through context.
 */
export function HudApp({ stage, models }: HudViewProps) {
  useEffect(() => {
    const running = startHudRuntime(stage, documentRuntimeDeps());
    return running.stop;
  }, [stage]);
  return (
    <ModelsContext.Provider value={models}>
      <HudStatus stage={stage} />
      {/* The text chat widget sits here, above the voice widget. */}
    </ModelsContext.Provider>
  );
}

export function mountHud(root: HTMLElement, stage: boolean): void {
  render(<HudApp stage={stage} models={documentModels(stage)} />, root);
}
