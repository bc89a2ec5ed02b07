// The HUD settings object: owned by tirnApp, sent whole in "settings"
// frames. Normalization takes each field when it has the right type and the
// default otherwise, so the views never see a half-valid object.

import { clamp, isFiniteNumber, isObject, type Json, type JsonObject } from "./normalize";
import type { Anchor, Corner, HudPageSettings } from "./types";

const kDefaultVoiceAnchor: Anchor = { corner: "tl", dx: 16, dy: 16 };
const kDefaultTextAnchor: Anchor = { corner: "bl", dx: 16, dy: 16 };

export function defaultSettings(): HudPageSettings {
  return {
    enabled: true,
    hotkey: "Shift+Backquote",
    scale: "medium",
    voice: { pinned: false, showNames: true, avatarSize: "large" },
    opacity: { voiceBg: 0.5, voiceFg: 1, textBg: 0.5, textFg: 1 },
    text: { mode: "auto", fontScale: 1, widthEm: 27, maxHeightPct: 36 },
    privacyMode: false,
    pipLimit: 2,
    startupHint: true,
    layout: { voice: { ...kDefaultVoiceAnchor }, text: { ...kDefaultTextAnchor } },
    blacklist: [],
  };
}

function bool(value: Json, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function oneOf<T extends string>(value: Json, allowed: readonly T[], fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value)
    ? (value as T)
    : fallback;
}

function group(value: Json): JsonObject {
  return isObject(value) ? value : {};
}

const kCorners: readonly Corner[] = ["tl", "tr", "bl", "br"];

/** A bad corner takes the whole default; otherwise only bad offsets default. */
export function normalizeAnchor(value: Json, fallback: Anchor): Anchor {
  if (!isObject(value)) return { ...fallback };
  const corner = value.corner;
  if (typeof corner !== "string" || !kCorners.includes(corner as Corner)) return { ...fallback };
  return {
    corner: corner as Corner,
    dx: isFiniteNumber(value.dx) ? value.dx : fallback.dx,
    dy: isFiniteNumber(value.dy) ? value.dy : fallback.dy,
  };
}

export function normalizeSettings(input: JsonObject): HudPageSettings {
  const d = defaultSettings();
  const voice = group(input.voice);
  const opacity = group(input.opacity);
  const text = group(input.text);
  const layout = group(input.layout);
  return {
    enabled: bool(input.enabled, d.enabled),
    hotkey: typeof input.hotkey === "string" ? input.hotkey : d.hotkey,
    scale: oneOf(input.scale, ["small", "medium", "large"] as const, d.scale),
    voice: {
      pinned: bool(voice.pinned, d.voice.pinned),
      showNames: bool(voice.showNames, d.voice.showNames),
      avatarSize: oneOf(voice.avatarSize, ["small", "large"] as const, d.voice.avatarSize),
    },
    opacity: {
      voiceBg: clamp(opacity.voiceBg, 0, 1, d.opacity.voiceBg),
      voiceFg: clamp(opacity.voiceFg, 0, 1, d.opacity.voiceFg),
      textBg: clamp(opacity.textBg, 0, 1, d.opacity.textBg),
      textFg: clamp(opacity.textFg, 0, 1, d.opacity.textFg),
    },
    text: {
      mode: oneOf(text.mode, ["always", "auto", "off"] as const, d.text.mode),
      fontScale: clamp(text.fontScale, 0.8, 1.6, d.text.fontScale),
      widthEm: clamp(text.widthEm, 18, 44, d.text.widthEm),
      maxHeightPct: clamp(text.maxHeightPct, 20, 70, d.text.maxHeightPct),
    },
    privacyMode: bool(input.privacyMode, d.privacyMode),
    pipLimit: Math.round(clamp(input.pipLimit, 1, 4, d.pipLimit)),
    startupHint: bool(input.startupHint, d.startupHint),
    layout: {
      voice: normalizeAnchor(layout.voice, kDefaultVoiceAnchor),
      text: normalizeAnchor(layout.text, kDefaultTextAnchor),
    },
    blacklist: Array.isArray(input.blacklist)
      ? input.blacklist.filter((item): item is string => typeof item === "string")
      : [],
  };
}
