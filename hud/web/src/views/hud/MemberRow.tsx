// One member of the voice channel: avatar with the speaking ring, name,
// state badges and, in the panel, the member's volume.

import { translator } from "../../runtime/i18n";
import { Slider } from "../../widgets/Slider";
import type { VoiceRow } from "../../models/voiceRows";
import { useModels } from "../models";
import { Avatar } from "./Avatar";
import { Icon } from "./icons";

export interface MemberRowProps {
  row: VoiceRow;
  showName: boolean;
  panelOpen: boolean;
  /** False: letter discs only (see Avatar). */
  pictures?: boolean;
}

export function MemberRow({ row, showName, panelOpen, pictures = true }: MemberRowProps) {
  const { store, actions } = useModels();
  const t = translator.value;
  const { entry } = row;
  const user = entry.user;
  const avatar = store.signal.value.avatars.get(user.id);
  const name = row.isSelf ? t("hud.memberYou", { name: user.name }) : user.name;
  const screen = entry.shares.some((s) => s.kind !== "camera");
  const camera = entry.shares.some((s) => s.kind === "camera");
  return (
    <li
      class="hud-member"
      data-user={user.id}
      data-speaking={row.speaking ? "1" : "0"}
      data-gone={row.gone ? "1" : "0"}
      title={showName ? undefined : name}
    >
      <div class="hud-member-line">
        <Avatar
          user={user}
          path={avatar?.path ?? null}
          speaking={row.speaking}
          pictures={pictures}
        />
        {showName && <span class="hud-member-name">{name}</span>}
        <span class="hud-member-badges">
          {entry.muted && <Badge icon="mic-off" label={t("hud.badgeMuted")} tone="danger" />}
          {entry.deafened && (
            <Badge icon="headphones-off" label={t("hud.badgeDeafened")} tone="danger" />
          )}
          {screen && <Badge icon="screen" label={t("hud.badgeScreen")} tone="live" />}
          {camera && <Badge icon="camera" label={t("hud.badgeCamera")} tone="live" />}
          {row.badge && (
            <span class="hud-member-event" data-kind={row.badge}>
              {t(row.badge === "join" ? "hud.joined" : "hud.left")}
            </span>
          )}
        </span>
      </div>
      {panelOpen && !row.gone && (
        <Slider
          class="hud-member-volume"
          ariaLabel={`${t("channels.userVolume")}: ${user.name}`}
          value={entry.volume}
          onSend={(v) => actions.setUserVolume(user.id, v)}
          reset={{ to: 100, label: t("common.reset") }}
        />
      )}
    </li>
  );
}

interface BadgeProps {
  icon: "mic-off" | "headphones-off" | "screen" | "camera";
  label: string;
  tone: "danger" | "live";
}

function Badge({ icon, label, tone }: BadgeProps) {
  return (
    <span class="hud-badge" data-tone={tone} title={label} role="img" aria-label={label}>
      <Icon name={icon} />
    </span>
  );
}
