// Which messages the passive ticker shows and for how long.

import type { ChatMessage } from "../store/types";

export const kMaxHot = 8;
export const kHotMinMs = 3000;
export const kHotMaxMs = 12000;

export interface HotEntry {
  id: string;
  expires: number;
}

const kBraceToken = /\{\/?(?:sticker|font)[^}]*\}/g;
const kWide = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
const kAnimated = new Set(["image/gif", "image/apng", "image/webp"]);

/** How long a new message stays on the passive ticker, in milliseconds. */
export function hotDurationMs(message: ChatMessage): number {
  const text = message.content.replace(kBraceToken, "");
  let wide = 0;
  let other = 0;
  for (const ch of text) {
    if (kWide.test(ch)) wide++;
    else other++;
  }
  let seconds = 3 + wide / 6 + other / 15;
  const images = message.attachments.filter((a) => a.kind === "image");
  if (images.length > 0) seconds += 5;
  if (images.some((a) => kAnimated.has((a.mime ?? "").toLowerCase()))) seconds += 2;
  if (message.mentionsMe || message.mentionsEveryone) seconds += 2;
  return Math.round(Math.min(kHotMaxMs, Math.max(kHotMinMs, seconds * 1000)));
}

export interface HotInput {
  messages: ChatMessage[] | null;
  historyEpoch: number;
}

/**
 * The hot list after `messages` changed from `before` to `now`. A history
 * frame (new epoch) only drops entries of messages that are gone; otherwise
 * every message not seen in the previous list becomes hot.
 */
export function nextHotList(
  hot: readonly HotEntry[],
  before: HotInput,
  now: HotInput,
  at: number,
): HotEntry[] {
  if (before.messages === null || now.messages === null) return [];
  const present = new Set(now.messages.map((m) => m.id));
  const kept = hot.filter((e) => present.has(e.id));
  if (now.historyEpoch !== before.historyEpoch) return kept;
  const seen = new Set(before.messages.map((m) => m.id));
  const fresh = now.messages
    .filter((m) => !seen.has(m.id))
    .map((m) => ({ id: m.id, expires: at + hotDurationMs(m) }));
  if (fresh.length === 0 && kept.length === hot.length) return hot as HotEntry[];
  return [...kept, ...fresh].slice(-kMaxHot);
}

/** Drops expired entries; answers the same list when nothing expired. */
export function expireHot(hot: readonly HotEntry[], at: number): HotEntry[] {
  const left = hot.filter((e) => e.expires > at);
  return left.length === hot.length ? (hot as HotEntry[]) : left;
}

export type DisplayKind = "off" | "panel" | "always" | "auto";

export interface DisplayState {
  kind: DisplayKind;
  rows: ChatMessage[];
}

export interface DisplayInput {
  messages: ChatMessage[] | null;
  hot: readonly HotEntry[];
  mode: "always" | "auto" | "off";
  privacyMode: boolean;
  panelOpen: boolean;
}

export function displayState(input: DisplayInput): DisplayState {
  const { messages } = input;
  if (input.mode === "off" || input.privacyMode || messages === null) {
    return { kind: "off", rows: [] };
  }
  if (input.panelOpen) return { kind: "panel", rows: messages };
  if (input.mode === "always") return { kind: "always", rows: messages.slice(-kMaxHot) };
  const hot = new Set(input.hot.map((e) => e.id));
  return { kind: "auto", rows: messages.filter((m) => hot.has(m.id)) };
}

export function isActive(state: DisplayState): boolean {
  return state.kind === "panel" || state.rows.length > 0;
}
