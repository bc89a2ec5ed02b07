// The local user's own controls in the panel: microphone, deafen,
// disconnect, sharing this game, and the output and input volumes.

import { useState } from "preact/hooks";
import { translator } from "../../runtime/i18n";
import { sharingState } from "../../models/voiceRows";
import { Slider } from "../../widgets/Slider";
import { useModels } from "../models";
import { Icon } from "./icons";

const kLeaveFailures: Record<string, "hud.notInVoice" | "hud.disconnected"> = {
  not_in_voice: "hud.notInVoice",
  disconnected: "hud.disconnected",
};

export function SelfControls() {
  const { store, actions, shareFlow, attach } = useModels();
  const t = translator.value;
  const state = store.signal.value;
  const self = state.selfVoice;
  const sharing = sharingState(state) === true;
  const pending = shareFlow.pending.value !== null;
  const game = attach.value.value.game;
  const [leaveError, setLeaveError] = useState<string | null>(null);

  const leave = async () => {
    setLeaveError(null);
    const result = await actions.leave();
    if (!result.ok) setLeaveError(kLeaveFailures[result.code] ?? "common.error");
  };
  const shareDisabled = state.selfUser === null || pending || (!sharing && game === null);
  return (
    <div class="hud-self" role="group" aria-label={t("hud.selfControlsUnknown")}>
      <div class="hud-section-title">
        {state.selfUser
          ? t("hud.selfControls", { name: state.selfUser.name })
          : t("hud.selfControlsUnknown")}
      </div>
      <div class="hud-self-buttons">
        <button
          type="button"
          class="hud-button"
          aria-pressed={self?.muted ?? false}
          title={t(self?.muted ? "sidebar.unmuteMic" : "sidebar.muteMic")}
          disabled={self === null}
          onClick={() => actions.toggleMute()}
        >
          <Icon name={self?.muted ? "mic-off" : "mic"} />
          <span>{t("sidebar.muteMic")}</span>
        </button>
        <button
          type="button"
          class="hud-button"
          aria-pressed={self?.deafened ?? false}
          title={t(self?.deafened ? "sidebar.undeafen" : "sidebar.deafen")}
          disabled={self === null}
          onClick={() => actions.toggleDeafen()}
        >
          <Icon name={self?.deafened ? "headphones-off" : "headphones"} />
          <span>{t("sidebar.deafen")}</span>
        </button>
        <button
          type="button"
          class="hud-button"
          data-tone={sharing ? "danger" : "accent"}
          disabled={shareDisabled}
          onClick={() => shareFlow.toggle()}
        >
          <Icon name="screen" />
          <span>{t(sharing ? "sidebar.stopSharing" : "hud.shareCurrent")}</span>
        </button>
        <button type="button" class="hud-button" data-tone="danger" onClick={() => void leave()}>
          <Icon name="leave" />
          <span>{t("sidebar.disconnect")}</span>
        </button>
      </div>
      {leaveError && (
        <p class="hud-inline-error" role="alert">
          {t(leaveError)}
        </p>
      )}
      <Slider
        label={t("settings.outputVolume")}
        ariaLabel={t("settings.outputVolume")}
        value={self?.outputVolume ?? 100}
        disabled={self === null}
        onSend={(v) => actions.setOutputVolume(v)}
      />
      <Slider
        label={t("settings.inputVolume")}
        ariaLabel={t("settings.inputVolume")}
        value={self?.inputVolume ?? 100}
        disabled={self === null}
        onSend={(v) => actions.setInputVolume(v)}
      />
    </div>
  );
}
