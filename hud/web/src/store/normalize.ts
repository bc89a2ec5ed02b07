// Validation and normalization of the records tirnApp sends. Each function
// answers the normalized value, or null when the input is malformed; none of
// them throws on any JSON input.

import type {
  Attachment,
  AttachmentKind,
  ChatMessage,
  MediaFailure,
  MediaRef,
  PipState,
  ReplyTo,
  RosterEntry,
  SelfVoice,
  Session,
  Share,
  ShareKind,
  StickerRef,
  Theme,
  User,
} from "./types";

export type Json = unknown;
export type JsonObject = Record<string, unknown>;

export function isObject(value: Json): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isFiniteNumber(value: Json): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** A finite number clamped into [lo, hi]; anything else gives the default. */
export function clamp(value: Json, lo: number, hi: number, fallback: number): number {
  if (!isFiniteNumber(value)) return fallback;
  return Math.min(hi, Math.max(lo, value));
}

export function exactlyTrue(value: Json): boolean {
  return value === true;
}

export function stringOrNull(value: Json): string | null {
  return typeof value === "string" ? value : null;
}

/** A string that parses as a date becomes its ISO-8601 UTC form with milliseconds. */
export function normalizeTimestamp(value: string): string {
  const ms = Date.parse(value);
  if (Number.isNaN(ms)) return value;
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? value : date.toISOString();
}

const kHexColour = /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** The user's border colour when it is a usable CSS hex colour, else null. */
export function usableBorderColor(user: User): string | null {
  return user.borderColor !== null && kHexColour.test(user.borderColor) ? user.borderColor : null;
}

export function normalizeUser(value: Json): User | null {
  if (!isObject(value)) return null;
  if (typeof value.id !== "string" || typeof value.name !== "string") return null;
  return {
    id: value.id,
    name: value.name,
    avatar: stringOrNull(value.avatar),
    borderColor: stringOrNull(value.borderColor),
  };
}

const kShareKinds: readonly ShareKind[] = ["screen", "camera", "whip"];

export function normalizeShare(value: Json): Share | null {
  if (!isObject(value)) return null;
  const { streamId, userId, kind } = value;
  if (typeof streamId !== "string" || typeof userId !== "string") return null;
  if (typeof kind !== "string" || !kShareKinds.includes(kind as ShareKind)) return null;
  const share: Share = {
    streamId,
    userId,
    kind: kind as ShareKind,
    hasAudio: exactlyTrue(value.hasAudio),
    volume: clamp(value.volume, 0, 100, 100),
  };
  if (typeof value.label === "string") share.label = value.label;
  return share;
}

/** Maps every element or fails as a whole: one bad element spoils the list. */
export function mapAll<T>(list: Json[], fn: (item: Json) => T | null): T[] | null {
  const out: T[] = [];
  for (const item of list) {
    const mapped = fn(item);
    if (mapped === null) return null;
    out.push(mapped);
  }
  return out;
}

/** An optional list member: absent means empty, anything but a list is invalid. */
function optionalList<T>(value: Json, fn: (item: Json) => T | null): T[] | null {
  if (value === undefined) return [];
  if (!Array.isArray(value)) return null;
  return mapAll(value, fn);
}

export function normalizeRosterEntry(value: Json): RosterEntry | null {
  if (!isObject(value)) return null;
  const user = normalizeUser(value.user);
  if (!user) return null;
  const shares = optionalList(value.shares, normalizeShare);
  if (!shares) return null;
  const entry: RosterEntry = {
    user,
    muted: exactlyTrue(value.muted),
    deafened: exactlyTrue(value.deafened),
    volume: clamp(value.volume, 0, 100, 100),
    shares,
  };
  if (typeof value.joinedAt === "string") entry.joinedAt = normalizeTimestamp(value.joinedAt);
  return entry;
}

const kAttachmentKinds: readonly AttachmentKind[] = ["image", "video", "audio", "file"];

export function normalizeAttachment(value: Json): Attachment | null {
  if (!isObject(value)) return null;
  const { index, kind, filename } = value;
  if (!isFiniteNumber(index) || typeof filename !== "string") return null;
  if (typeof kind !== "string" || !kAttachmentKinds.includes(kind as AttachmentKind)) return null;
  const isImage = kind === "image";
  const local = isImage ? stringOrNull(value.local) : null;
  const attachment: Attachment = {
    index,
    kind: kind as AttachmentKind,
    filename,
    local,
    pending: isImage && local === null && exactlyTrue(value.pending),
  };
  if (typeof value.mime === "string") attachment.mime = value.mime;
  if (isFiniteNumber(value.sizeBytes)) attachment.sizeBytes = value.sizeBytes;
  if (isFiniteNumber(value.width)) attachment.width = value.width;
  if (isFiniteNumber(value.height)) attachment.height = value.height;
  return attachment;
}

export function normalizeStickerRef(value: Json): StickerRef | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  const local = stringOrNull(value.local);
  return {
    id: value.id,
    local,
    pending: local === null && exactlyTrue(value.pending),
    width: isFiniteNumber(value.width) ? value.width : 0,
    height: isFiniteNumber(value.height) ? value.height : 0,
  };
}

function normalizeReplyTo(value: Json): ReplyTo | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  return {
    id: value.id,
    authorName: typeof value.authorName === "string" ? value.authorName : "",
    excerpt: typeof value.excerpt === "string" ? value.excerpt : "",
  };
}

export function normalizeMessage(value: Json): ChatMessage | null {
  if (!isObject(value)) return null;
  const { id, channelId, content, createdAt } = value;
  if (typeof id !== "string" || typeof channelId !== "string") return null;
  if (typeof content !== "string" || typeof createdAt !== "string") return null;
  const author = normalizeUser(value.author);
  if (!author) return null;
  const attachments = optionalList(value.attachments, normalizeAttachment);
  if (!attachments) return null;
  const stickers = optionalList(value.stickers, normalizeStickerRef);
  if (!stickers) return null;
  return {
    id,
    channelId,
    content,
    createdAt: normalizeTimestamp(createdAt),
    author,
    editedAt: typeof value.editedAt === "string" ? normalizeTimestamp(value.editedAt) : null,
    isSpoiler: exactlyTrue(value.isSpoiler),
    replyTo: normalizeReplyTo(value.replyTo),
    attachments,
    stickers,
    mentionsMe: exactlyTrue(value.mentionsMe),
    mentionsEveryone: exactlyTrue(value.mentionsEveryone),
    system: exactlyTrue(value.system),
  };
}

function stringOrEmpty(value: Json): string {
  return typeof value === "string" ? value : "";
}

export function normalizeSession(value: Json): Session | null {
  if (!isObject(value)) return null;
  if (typeof value.id !== "string" || typeof value.cacheRoot !== "string") return null;
  return {
    id: value.id,
    cacheRoot: value.cacheRoot,
    serverId: stringOrEmpty(value.serverId),
    serverName: stringOrEmpty(value.serverName),
    channelId: stringOrEmpty(value.channelId),
    channelName: stringOrEmpty(value.channelName),
    startedAt: typeof value.startedAt === "string" ? normalizeTimestamp(value.startedAt) : "",
  };
}

export function normalizeSelfVoice(value: JsonObject): SelfVoice | null {
  if (typeof value.muted !== "boolean" || typeof value.deafened !== "boolean") return null;
  return {
    muted: value.muted,
    deafened: value.deafened,
    outputVolume: clamp(value.outputVolume, 0, 100, 100),
    inputVolume: clamp(value.inputVolume, 0, 100, 100),
  };
}

export function normalizePip(value: JsonObject): PipState | null {
  if (!Array.isArray(value.watching)) return null;
  const watching = mapAll(value.watching, (item) =>
    isObject(item) && typeof item.streamId === "string"
      ? { streamId: item.streamId, open: exactlyTrue(item.open) }
      : null,
  );
  if (!watching) return null;
  return { watching, limit: Math.round(clamp(value.limit, 1, 4, 2)) };
}

export function normalizeMediaRef(value: Json): MediaRef | null {
  if (!isObject(value)) return null;
  switch (value.kind) {
    case "avatar":
      return typeof value.userId === "string" ? { kind: "avatar", userId: value.userId } : null;
    case "attachment":
      return typeof value.messageId === "string" && isFiniteNumber(value.index)
        ? { kind: "attachment", messageId: value.messageId, index: value.index }
        : null;
    case "sticker":
      return typeof value.stickerId === "string"
        ? { kind: "sticker", stickerId: value.stickerId }
        : null;
    default:
      return null;
  }
}

export function normalizeFailure(value: Json): MediaFailure {
  return value === "too_large" || value === "unsupported" ? value : "error";
}

/** The theme of a "theme" frame, or null when its `vars` is not an object. */
export function normalizeTheme(frame: JsonObject): Theme | null {
  if (!isObject(frame.vars)) return null;
  const vars: Record<string, string> = {};
  for (const [name, val] of Object.entries(frame.vars)) {
    if (typeof val === "string") vars[name] = val;
  }
  return { mode: frame.mode === "light" ? "light" : "dark", vars };
}

export function isStringList(value: Json): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === "string");
}
