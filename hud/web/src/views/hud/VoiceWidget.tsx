// The voice widget: who is in the channel and who speaks. Passive, it shows
// only speakers and fresh join/leave badges (every member when pinned); in
// the panel it lists everyone with their volumes, the local user's own
// controls and the channel's shares.

import { useEffect, useRef, useState } from "preact/hooks";
import { useContentGate } from "../../runtime/hooks";
import { translator } from "../../runtime/i18n";
import { activeRows, voiceRows, type VoiceRow } from "../../models/voiceRows";
import { WidgetGrip, GripToggle, opacitySliders } from "../../widgets/WidgetGrip";
import { WidgetSurface } from "../../widgets/WidgetSurface";
import { useScrollEdges } from "../../widgets/scrollEdges";
import { useModels } from "../models";
import { MemberRow } from "./MemberRow";
import { SelfControls } from "./SelfControls";
import { ShareList } from "./ShareList";

/** How long the last rows stay, faded, after the widget has nothing to show. */
export const kCoolDownMs = 300;

interface ShownRows {
  rows: VoiceRow[];
  cool: boolean;
}

/** The active rows, or for 300 ms after they ran out the last ones, faded. */
function useCoolDown(active: VoiceRow[], all: VoiceRow[]): ShownRows {
  const last = useRef<VoiceRow[]>([]);
  const [, expire] = useState(0);
  const empty = active.length === 0;
  if (!empty) last.current = active;
  useEffect(() => {
    if (!empty || last.current.length === 0) return;
    const timer = setTimeout(() => {
      last.current = [];
      expire((n) => n + 1);
    }, kCoolDownMs);
    return () => clearTimeout(timer);
  }, [empty]);
  if (!empty) return { rows: active, cool: false };
  const present = new Set(all.filter((r) => !r.gone).map((r) => r.entry.user.id));
  // Members that left meanwhile are drawn as gone.
  const rows = last.current.map((r) =>
    present.has(r.entry.user.id) ? r : { ...r, gone: true, speaking: false },
  );
  return { rows, cool: rows.length > 0 };
}

/**
 * Two forms of one widget: the passive one over the game, and the panel one,
 * built and laid out while the panel is closed so that the hotkey only has to
 * show it. Only the form that fits the panel's state is drawn.
 */
export function VoiceWidget() {
  const { store, panel, badges, gate } = useModels();
  const state = store.signal.value;
  const panelOpen = panel.open.value;
  const { voice, opacity } = state.settings;
  const rows = voiceRows(state, badges.value.value);
  const rule = {
    hasRoster: state.roster !== null,
    pinned: voice.pinned,
    selfKnown: state.selfUser !== null,
  };
  const passive = useCoolDown(activeRows(rows, { ...rule, panelOpen: false }), rows);
  const panelRows = activeRows(rows, { ...rule, panelOpen: true });
  const invisible = opacity.voiceBg === 0 && opacity.voiceFg === 0;
  // The panel form asks for its members' pictures once the panel has been
  // opened: before that, a large roster's pictures would be read twice at
  // once after every page load, and the image cache refused some of them.
  const opened = useRef(false);
  if (panelOpen) opened.current = true;
  useContentGate(
    "voice",
    !invisible && (panelOpen ? panelRows.length > 0 : passive.rows.length > 0),
    gate,
  );
  if (invisible) return null;
  return (
    <>
      {passive.rows.length > 0 && (
        <VoiceSurface rows={passive.rows} cool={passive.cool} panel={false} hidden={panelOpen} />
      )}
      {/* In the panel the widget stays while in a channel: it carries the own controls. */}
      {state.roster !== null && (
        <VoiceSurface
          rows={panelRows}
          cool={false}
          panel={true}
          hidden={!panelOpen}
          pictures={opened.current}
        />
      )}
    </>
  );
}

interface VoiceSurfaceProps {
  rows: VoiceRow[];
  /** The rows fade out: the widget ran out of rows a moment ago. */
  cool: boolean;
  /** The panel form, with the grip, volumes, own controls and shares. */
  panel: boolean;
  hidden: boolean;
  /** False: letter discs only (see Avatar). */
  pictures?: boolean;
}

function VoiceSurface({ rows, cool, panel, hidden, pictures = true }: VoiceSurfaceProps) {
  const { store, actions } = useModels();
  const t = translator.value;
  const state = store.signal.value;
  const { voice, opacity, layout } = state.settings;
  const widget = t("hud.voiceTitle");
  const members = useRef<HTMLUListElement>(null);
  useScrollEdges(members, rows, panel);
  const grip = panel && (
    <WidgetGrip
      title={widget}
      {...opacitySliders(
        t,
        widget,
        { background: opacity.voiceBg, content: opacity.voiceFg },
        (which, value) =>
          actions.prefs({
            opacity: which === "background" ? { voiceBg: value } : { voiceFg: value },
          }),
      )}
    >
      <GripToggle
        label={t("hud.names")}
        tooltip={t("hud.namesTooltip")}
        pressed={voice.showNames}
        onToggle={() => actions.prefs({ voice: { showNames: !voice.showNames } })}
      />
      <GripToggle
        label={t("hud.pin")}
        tooltip={t("hud.pinVoiceTooltip")}
        pressed={voice.pinned}
        onToggle={() => actions.prefs({ voice: { pinned: !voice.pinned } })}
      />
    </WidgetGrip>
  );
  return (
    <WidgetSurface
      name="voice"
      // The id names the form being drawn.
      id={hidden ? undefined : "voice-widget"}
      class="hud-voice"
      anchor={layout.voice}
      bgOpacity={opacity.voiceBg}
      fgOpacity={opacity.voiceFg}
      interactive={panel}
      hidden={hidden}
      onPrefs={(patch) => actions.prefs(patch)}
      grip={grip}
    >
      <div
        class="hud-voice-body"
        data-cool={cool ? "1" : "0"}
        data-avatar={voice.avatarSize}
        data-panel={panel ? "1" : "0"}
      >
        {panel && state.selfUser === null && <p class="hud-note">{t("hud.selfUnknownNote")}</p>}
        {rows.length > 0 && (
          <ul
            ref={members}
            class={panel ? "hud-members hud-scroll-fade" : "hud-members"}
            aria-label={widget}
          >
            {rows.map((row) => (
              <MemberRow
                key={row.entry.user.id}
                row={row}
                showName={voice.showNames || panel}
                panelOpen={panel}
                pictures={pictures}
              />
            ))}
          </ul>
        )}
        {panel && <SelfControls />}
        {panel && <ShareList />}
      </div>
    </WidgetSurface>
  );
}
