// Which members the voice widget lists and which of them it shows now.

import type { PageState, RosterEntry } from "../store/types";
import type { Badge } from "./badges";

export interface VoiceRow {
  entry: RosterEntry;
  speaking: boolean;
  badge: Badge["kind"] | null;
  isSelf: boolean;
  /** Left the channel; drawn faded while the leave badge lasts. */
  gone: boolean;
}

/** One row per roster entry, plus one per member whose leave badge still shows. */
export function voiceRows(
  state: Pick<PageState, "roster" | "speaking" | "selfUser">,
  badges: ReadonlyMap<string, Badge>,
): VoiceRow[] {
  if (state.roster === null) return [];
  const selfId = state.selfUser?.id ?? null;
  const listed = new Set<string>();
  const rows: VoiceRow[] = state.roster.map((entry) => {
    listed.add(entry.user.id);
    return {
      entry,
      speaking: state.speaking.has(entry.user.id),
      badge: badges.get(entry.user.id)?.kind ?? null,
      isSelf: entry.user.id === selfId,
      gone: false,
    };
  });
  for (const [id, badge] of badges) {
    if (badge.kind !== "leave" || listed.has(id)) continue;
    rows.push({
      entry: badge.entry,
      speaking: false,
      badge: "leave",
      isSelf: id === selfId,
      gone: true,
    });
  }
  return rows;
}

export interface ActiveRule {
  hasRoster: boolean;
  panelOpen: boolean;
  pinned: boolean;
  selfKnown: boolean;
}

/** The rows shown now, by the panel, pin and speaking/badge rules. */
export function activeRows(rows: VoiceRow[], rule: ActiveRule): VoiceRow[] {
  if (!rule.hasRoster) return [];
  // With the panel open the local user is represented by the self controls.
  if (rule.panelOpen) return rule.selfKnown ? rows.filter((r) => !r.isSelf) : rows;
  if (rule.pinned) return rows;
  return rows.filter((r) => r.speaking || r.badge !== null);
}

/** Whether the local user shares their screen; "unknown" without roster or identity. */
export function sharingState(state: Pick<PageState, "roster" | "selfUser">): boolean | "unknown" {
  if (state.roster === null || state.selfUser === null) return "unknown";
  const selfId = state.selfUser.id;
  const own = state.roster.find((e) => e.user.id === selfId);
  return own?.shares.some((s) => s.kind === "screen") ?? false;
}
