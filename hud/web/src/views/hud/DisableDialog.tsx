// Asks before the HUD is disabled for the game it is attached to.

import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { translator } from "../../runtime/i18n";
import type { Game } from "../../runtime/mirrors";
import { useModels } from "../models";

export interface DisableDialogProps {
  game: Game;
  onClose: () => void;
}

export function DisableDialog({ game, onClose }: DisableDialogProps) {
  const { actions, dialogs, store, host } = useModels();
  const t = translator.value;
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const runningRef = useRef(false);
  const cancelRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    cancelRef.current?.focus();
    // Escape closes the dialog, but not while its request runs.
    return dialogs.open(() => {
      if (!runningRef.current) onClose();
      return true;
    });
  }, [dialogs, onClose]);

  const confirm = async () => {
    runningRef.current = true;
    setRunning(true);
    setFailed(false);
    const result = await actions.blacklistCurrent(game.exe, game.title);
    runningRef.current = false;
    setRunning(false);
    // A lost answer is no failure when the settings already list the game.
    const listed = store.get().settings.blacklist.includes(game.exe.toLowerCase());
    if (!result.ok && !listed) {
      setFailed(true);
      return;
    }
    onClose();
    host
      .closePanel()
      .catch((reason) =>
        console.warn("[hud] could not close the panel after disabling:", errorText(reason)),
      );
  };
  const name = game.title.trim() || t("hud.currentGame");
  return (
    <div class="hud-dialog-backdrop">
      <div
        class="hud-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="hud-disable-title"
        aria-describedby="hud-disable-body"
      >
        <h2 id="hud-disable-title">{t("hud.disableConfirmTitle")}</h2>
        <p id="hud-disable-body">{t("hud.disableConfirmBody", { game: name })}</p>
        {failed && (
          <p class="hud-inline-error" role="alert">
            {t("hud.disableFailed")}
          </p>
        )}
        <div class="hud-dialog-buttons">
          <button
            ref={cancelRef}
            type="button"
            class="hud-button"
            disabled={running}
            onClick={onClose}
          >
            {t("common.cancel")}
          </button>
          <button
            type="button"
            class="hud-button"
            data-tone="danger-solid"
            disabled={running}
            onClick={() => void confirm()}
          >
            {t("hud.disableConfirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
