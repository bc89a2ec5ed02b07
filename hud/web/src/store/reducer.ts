// How each inbound frame changes the page state. Pure: takes the state and a
// frame, answers the next state or the reason the frame was dropped. Frames
// of another session and unknown types are ignored without a reason.

import {
  isObject,
  isStringList,
  mapAll,
  normalizeFailure,
  normalizeMediaRef,
  normalizeMessage,
  normalizePip,
  normalizeRosterEntry,
  normalizeSelfVoice,
  normalizeSession,
  normalizeTheme,
  normalizeUser,
  type JsonObject,
} from "./normalize";
import { defaultSettings, normalizeSettings } from "./settings";
import type {
  AvatarEntry,
  ChatMessage,
  MediaFailure,
  PageState,
  RosterEntry,
  StickerEntry,
  User,
} from "./types";

export const kMaxMessages = 100;
export const kMaxWarnings = 20;

export function initialState(): PageState {
  return {
    connected: false,
    server: null,
    selfUser: null,
    settings: defaultSettings(),
    settingsReceived: false,
    theme: null,
    locale: null,
    session: null,
    roster: null,
    selfVoice: null,
    speaking: new Set(),
    messages: null,
    historyEpoch: 0,
    avatars: new Map(),
    stickers: new Map(),
    attachmentFailures: new Map(),
    pip: null,
    lastError: null,
    warnings: [],
  };
}

export function sessionReset(state: PageState): PageState {
  return {
    ...state,
    session: null,
    roster: null,
    selfVoice: null,
    pip: null,
    messages: null,
    speaking: new Set(),
    avatars: new Map(),
    stickers: new Map(),
    attachmentFailures: new Map(),
  };
}

export function disconnectReset(state: PageState): PageState {
  return { ...sessionReset(state), connected: false, server: null, selfUser: null };
}

/** Outcome of applying one frame. `dropped` carries the reason for the log. */
export type Applied =
  { kind: "applied"; state: PageState } | { kind: "ignored" } | { kind: "dropped"; reason: string };

const ignored: Applied = { kind: "ignored" };
const applied = (state: PageState): Applied => ({ kind: "applied", state });
const dropped = (reason: string): Applied => ({ kind: "dropped", reason });

const kSessionBound = new Set([
  "session.end",
  "roster",
  "roster.patch",
  "self",
  "speaking",
  "history",
  "message.new",
  "message.edit",
  "message.delete",
  "media.ready",
  "media.failed",
  "pip.state",
]);

// ---- caches ---------------------------------------------------------------

/** Records the avatar of every user that arrives, keeping known results. */
function noteAvatars(
  avatars: ReadonlyMap<string, AvatarEntry>,
  users: Iterable<User>,
): ReadonlyMap<string, AvatarEntry> {
  let next: Map<string, AvatarEntry> | null = null;
  for (const user of users) {
    const current = (next ?? avatars).get(user.id);
    if (current) {
      const known = current.path !== null || current.failed !== null;
      if (known && user.avatar === null) continue;
      if (current.path === user.avatar) continue;
    }
    const failed = user.avatar !== null ? null : (current?.failed ?? null);
    if (current && current.path === user.avatar && current.failed === failed) continue;
    next ??= new Map(avatars);
    next.set(user.id, { path: user.avatar, failed });
  }
  return next ?? avatars;
}

function sameSticker(a: StickerEntry, b: StickerEntry): boolean {
  return a.path === b.path && a.failed === b.failed && a.width === b.width && a.height === b.height;
}

function noteStickers(
  stickers: ReadonlyMap<string, StickerEntry>,
  messages: Iterable<ChatMessage>,
): ReadonlyMap<string, StickerEntry> {
  let next: Map<string, StickerEntry> | null = null;
  for (const message of messages) {
    for (const ref of message.stickers) {
      const current = (next ?? stickers).get(ref.id);
      if (current && (current.path !== null || current.failed !== null) && ref.local === null) {
        continue;
      }
      const entry: StickerEntry = {
        path: ref.local,
        failed: current?.failed ?? null,
        width: ref.width,
        height: ref.height,
      };
      if (current && sameSticker(current, entry)) continue;
      next ??= new Map(stickers);
      next.set(ref.id, entry);
    }
  }
  return next ?? stickers;
}

function withMessageCaches(state: PageState, messages: ChatMessage[]): PageState {
  return {
    ...state,
    avatars: noteAvatars(
      state.avatars,
      messages.map((m) => m.author),
    ),
    stickers: noteStickers(state.stickers, messages),
  };
}

// ---- message list -------------------------------------------------------------

/** A history's messages: a repeated id replaces the earlier entry in place; the last 100 stay. */
export function historyMessages(incoming: readonly ChatMessage[]) {
  const out: ChatMessage[] = [];
  const at = new Map<string, number>();
  for (const message of incoming) {
    const i = at.get(message.id);
    if (i !== undefined) {
      out[i] = message;
    } else {
      at.set(message.id, out.length);
      out.push(message);
    }
  }
  return out.length > kMaxMessages ? out.slice(out.length - kMaxMessages) : out;
}

// ---- frames -------------------------------------------------------------------

function applyHello(state: PageState, f: JsonObject): Applied {
  const server = isObject(f.server) ? f.server : {};
  const text = (v: unknown) => (typeof v === "string" ? v : "?");
  return applied({
    ...sessionReset(state),
    connected: true,
    server: { app: text(server.app), version: text(server.version), mode: text(f.mode) },
    selfUser: normalizeUser(f.self),
    lastError: null,
  });
}

function applyIdentity(state: PageState, f: JsonObject): Applied {
  if (f.self === null) return applied({ ...state, selfUser: null });
  const user = normalizeUser(f.self);
  return user
    ? applied({ ...state, selfUser: user })
    : dropped("identity.self is missing or malformed");
}

function applyLocale(state: PageState, f: JsonObject): Applied {
  if (f.locale === "en" || f.locale === "zh-TW") return applied({ ...state, locale: f.locale });
  const shown = typeof f.locale === "string" ? f.locale : JSON.stringify(f.locale ?? null);
  return dropped(`unknown locale ${shown}`);
}

function applySessionStart(state: PageState, f: JsonObject): Applied {
  const session = normalizeSession(f.session);
  if (!session) return dropped("session is malformed");
  if (state.session && state.session.id === session.id) return applied({ ...state, session });
  return applied({ ...sessionReset(state), session });
}

function applyRoster(state: PageState, f: JsonObject): Applied {
  const entries = Array.isArray(f.entries) ? mapAll(f.entries, normalizeRosterEntry) : null;
  if (!entries) return dropped("roster has a malformed entry");
  return applied({
    ...state,
    roster: entries,
    avatars: noteAvatars(
      state.avatars,
      entries.map((e) => e.user),
    ),
  });
}

function applyRosterPatch(state: PageState, f: JsonObject): Applied {
  let upsert: RosterEntry[] | null = [];
  if (f.upsert !== undefined) {
    upsert = Array.isArray(f.upsert) ? mapAll(f.upsert, normalizeRosterEntry) : null;
  }
  const removeOk = f.remove === undefined || isStringList(f.remove);
  if (!upsert || !removeOk) return dropped("roster.patch is malformed");
  if (state.roster === null) return ignored;
  const remove = new Set((f.remove as string[] | undefined) ?? []);
  const roster = state.roster.filter((e) => !remove.has(e.user.id));
  for (const entry of upsert) {
    const i = roster.findIndex((e) => e.user.id === entry.user.id);
    if (i >= 0) roster[i] = entry;
    else roster.push(entry);
  }
  return applied({
    ...state,
    roster,
    avatars: noteAvatars(
      state.avatars,
      upsert.map((e) => e.user),
    ),
  });
}

function applyHistory(state: PageState, f: JsonObject): Applied {
  const list = Array.isArray(f.messages) ? mapAll(f.messages, normalizeMessage) : null;
  if (!list) return dropped("history has a malformed message");
  const messages = historyMessages(list.filter((m) => !m.system));
  return applied({
    ...withMessageCaches(state, messages),
    messages,
    historyEpoch: state.historyEpoch + 1,
  });
}

function applyMessage(state: PageState, f: JsonObject, edit: boolean): Applied {
  const message = normalizeMessage(f.message);
  if (!message) return dropped("message is malformed");
  if (state.messages === null) return ignored;
  const at = state.messages.findIndex((m) => m.id === message.id);
  if (message.system) {
    // System messages are never shown; one that names a listed message removes it.
    if (at < 0) return ignored;
    return applied({ ...state, messages: state.messages.filter((m) => m.id !== message.id) });
  }
  if (edit && at < 0) return ignored;
  let messages = state.messages.slice();
  if (at >= 0) messages[at] = message;
  else messages.push(message);
  if (messages.length > kMaxMessages) messages = messages.slice(messages.length - kMaxMessages);
  return applied({
    ...state,
    messages,
    avatars: noteAvatars(state.avatars, [message.author]),
    stickers: noteStickers(state.stickers, [message]),
  });
}

function applyMessageDelete(state: PageState, f: JsonObject): Applied {
  if (typeof f.messageId !== "string" || state.messages === null) return ignored;
  const messages = state.messages.filter((m) => m.id !== f.messageId);
  return messages.length === state.messages.length ? ignored : applied({ ...state, messages });
}

function applyMedia(state: PageState, f: JsonObject, ready: boolean): Applied {
  const ref = normalizeMediaRef(f.ref);
  if (!ref || (ready && typeof f.local !== "string")) return dropped("media ref is malformed");
  const path = ready ? (f.local as string) : null;
  const failed: MediaFailure | null = ready ? null : normalizeFailure(f.reason);
  switch (ref.kind) {
    case "avatar": {
      const avatars = new Map(state.avatars);
      avatars.set(ref.userId, { path, failed });
      return applied({ ...state, avatars });
    }
    case "sticker": {
      const previous = state.stickers.get(ref.stickerId);
      const stickers = new Map(state.stickers);
      stickers.set(ref.stickerId, {
        path,
        failed,
        width: previous?.width ?? 0,
        height: previous?.height ?? 0,
      });
      return applied({ ...state, stickers });
    }
    case "attachment":
      return applyAttachmentMedia(state, ref.messageId, ref.index, path, failed);
  }
}

function applyAttachmentMedia(
  state: PageState,
  messageId: string,
  index: number,
  path: string | null,
  failed: MediaFailure | null,
): Applied {
  if (state.messages === null) return ignored;
  const mi = state.messages.findIndex((m) => m.id === messageId);
  if (mi < 0) return ignored;
  const message = state.messages[mi];
  const ai = message.attachments.findIndex((a) => a.index === index && a.kind === "image");
  if (ai < 0) return ignored;
  const attachments = message.attachments.slice();
  attachments[ai] = { ...attachments[ai], local: path, pending: false };
  const messages = state.messages.slice();
  messages[mi] = { ...message, attachments };
  const attachmentFailures = new Map(state.attachmentFailures);
  const key = `${messageId}:${index}`;
  if (failed) attachmentFailures.set(key, failed);
  else attachmentFailures.delete(key);
  return applied({ ...state, messages, attachmentFailures });
}

function applyFrameOfSession(state: PageState, t: string, f: JsonObject): Applied {
  switch (t) {
    case "session.end":
      return applied(sessionReset(state));
    case "roster":
      return applyRoster(state, f);
    case "roster.patch":
      return applyRosterPatch(state, f);
    case "self": {
      const selfVoice = normalizeSelfVoice(f);
      return selfVoice ? applied({ ...state, selfVoice }) : dropped("self is malformed");
    }
    case "speaking":
      return isStringList(f.users)
        ? applied({ ...state, speaking: new Set(f.users) })
        : dropped("speaking.users is not a string list");
    case "history":
      return applyHistory(state, f);
    case "message.new":
      return applyMessage(state, f, false);
    case "message.edit":
      return applyMessage(state, f, true);
    case "message.delete":
      return applyMessageDelete(state, f);
    case "media.ready":
      return applyMedia(state, f, true);
    case "media.failed":
      return applyMedia(state, f, false);
    case "pip.state": {
      const pip = normalizePip(f);
      return pip ? applied({ ...state, pip }) : dropped("pip.state is malformed");
    }
    default:
      return ignored;
  }
}

/** Applies one inbound frame (never an "ack" or "cmd": the dispatcher keeps those). */
export function reduceFrame(state: PageState, frame: unknown): Applied {
  if (!isObject(frame) || typeof frame.t !== "string") return ignored;
  const t = frame.t;
  if (kSessionBound.has(t)) {
    // Frames of another session are stale, not malformed: no message.
    if (!state.session || frame.sessionId !== state.session.id) return ignored;
    return applyFrameOfSession(state, t, frame);
  }
  switch (t) {
    case "hello":
      return applyHello(state, frame);
    case "identity":
      return applyIdentity(state, frame);
    case "settings":
      return isObject(frame.settings)
        ? applied({ ...state, settings: normalizeSettings(frame.settings), settingsReceived: true })
        : dropped("settings is not an object");
    case "theme": {
      const theme = normalizeTheme(frame);
      return theme ? applied({ ...state, theme }) : dropped("theme.vars is not an object");
    }
    case "locale":
      return applyLocale(state, frame);
    case "session.start":
      return applySessionStart(state, frame);
    case "error":
      return applied({
        ...state,
        lastError: {
          code: typeof frame.code === "string" ? frame.code : "unknown",
          message: typeof frame.message === "string" ? frame.message : null,
        },
      });
    case "hud.disconnected":
      return applied(disconnectReset(state));
    case "hud.client.warning": {
      const reason = typeof frame.reason === "string" ? frame.reason : "unknown";
      return applied({ ...state, warnings: [...state.warnings, reason].slice(-kMaxWarnings) });
    }
    default:
      return ignored;
  }
}
