// The local user's own controls in the panel: microphone, deafen,
// disconnect, sharing this game, and the output and input volumes.

import { useState } from "preact/hooks";
import { translator } from "../../runtime/i18n";
import { sharingState } from "../../models/voiceRows";
import { Slider } from "../../widgets/Slider";
import { useModels } from "../models";
import { Icon, type IconName } from "./icons";

const kLeaveFailures: Record<string, "hud.notInVoice" | "hud.disconnected"> = {
  not_in_voice: "hud.notInVoice",
  disconnected: "hud.disconnected",
};

export function SelfControls() {
  const { store, actions, shareFlow, attach, panel } = useModels();
  const t = translator.value;
  const state = store.signal.value;
  const self = state.selfVoice;
  const sharing = sharingState(state) === true;
  const pending = shareFlow.pending.value !== null;
  const game = attach.value.value.game;
  const [leaveError, setLeaveError] = useState<string | null>(null);
  // The controls stay built while the panel is closed; a note does not outlive its opening.
  if (!panel.open.value && leaveError !== null) setLeaveError(null);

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
        <SelfToggle
          pressed={self?.muted}
          icon={["mic", "mic-off"]}
          tooltip={[t("sidebar.muteMic"), t("sidebar.unmuteMic")]}
          label={t("sidebar.muteMic")}
          onToggle={() => actions.toggleMute()}
        />
        <SelfToggle
          pressed={self?.deafened}
          icon={["headphones", "headphones-off"]}
          tooltip={[t("sidebar.deafen"), t("sidebar.undeafen")]}
          label={t("sidebar.deafen")}
          onToggle={() => actions.toggleDeafen()}
        />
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

interface SelfToggleProps {
  /** The own state; undefined while it is not known (the button is disabled). */
  pressed: boolean | undefined;
  /** Icons and tooltips when not pressed and when pressed. */
  icon: [IconName, IconName];
  tooltip: [string, string];
  label: string;
  onToggle: () => void;
}

/** Mute or deafen: a pressed-state button that flips the own voice state. */
function SelfToggle({ pressed, icon, tooltip, label, onToggle }: SelfToggleProps) {
  const on = pressed === true;
  return (
    <button
      type="button"
      class="hud-button"
      aria-pressed={on}
      title={tooltip[on ? 1 : 0]}
      disabled={pressed === undefined}
      onClick={onToggle}
    >
      <Icon name={icon[on ? 1 : 0]} />
      <span>{label}</span>
    </button>
  );
}
