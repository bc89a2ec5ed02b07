// What the open panel adds around the widgets: the scrim, the sharing frame,
// the notes at the top, the disable-for-game button and its dialog, and
// Escape as the way back to the game. The bar stays built while the panel is
// closed, hidden, so that the hotkey only has to show it.

import { useCallback, useEffect, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { translator } from "../../runtime/i18n";
import { isEscape } from "../../models/dialogs";
import { hotkeyLabel } from "../../models/hotkeyLabel";
import { sharingState } from "../../models/voiceRows";
import { useModels } from "../models";
import { DisableDialog } from "./DisableDialog";

function useEscapeToGame(open: boolean) {
  const { dialogs, host } = useModels();
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isEscape(e)) return;
      if (dialogs.offerEscape()) return;
      e.preventDefault();
      host
        .closePanel()
        .catch((reason) => console.warn("[hud] could not go back to the game:", errorText(reason)));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialogs, host, open]);
}

export interface PanelBarProps {
  open: boolean;
}

export function PanelBar({ open }: PanelBarProps) {
  const { store, attach, shareFlow } = useModels();
  const t = translator.value;
  const state = store.signal.value;
  const game = attach.value.value.game;
  const [confirming, setConfirming] = useState(false);
  const close = useCallback(() => setConfirming(false), []);
  // A dialog does not outlive the panel it was opened from.
  if (!open && confirming) setConfirming(false);
  useEscapeToGame(open);
  const sharing = sharingState(state) === true;
  const key = hotkeyLabel(state.settings.hotkey);
  const textNote = state.settings.privacyMode
    ? t("hud.privacyModeOn")
    : state.settings.text.mode === "off"
      ? t("hud.textOff")
      : null;
  return (
    <div class="hud-panel-bar" data-open={open ? "1" : "0"} aria-hidden={open ? undefined : "true"}>
      <div class="hud-scrim" />
      {open && sharing && <div class="hud-sharing-frame" aria-hidden="true" />}
      <div class="hud-notes">
        {!state.connected && (
          <div class="hud-note-chip" data-tone="warning" role="status">
            {t("hud.disconnected")}
          </div>
        )}
        {textNote && <div class="hud-note-chip">{textNote}</div>}
        {sharing && (
          <div class="hud-note-chip" data-tone="live">
            <span class="hud-live-dot" aria-hidden="true" />
            <span>{t("hud.sharingIndicator")}</span>
            <button
              type="button"
              class="hud-button hud-button-small"
              data-tone="danger"
              disabled={shareFlow.pending.value !== null}
              onClick={() => shareFlow.toggle()}
            >
              {t("sidebar.stopSharing")}
            </button>
          </div>
        )}
        <div class="hud-note-chip hud-panel-hint">
          {key !== "" ? (
            t("hud.panelHint", { key })
          ) : (
            <>
              {t("hud.dragToMove")}
              {" · "}
              <kbd>Esc</kbd> {t("hud.backToGame")}
            </>
          )}
        </div>
      </div>
      {game && (
        <button
          type="button"
          class="hud-button hud-disable-game"
          data-tone="danger"
          onClick={() => setConfirming(true)}
        >
          {t("hud.disableForGame")}
        </button>
      )}
      {open && confirming && game && <DisableDialog game={game} onClose={close} />}
    </div>
  );
}
