// Protocol and state types of the page. Everything that arrives from tirnApp
// is normalized into these shapes before it reaches the store.

export interface User {
  id: string;
  name: string;
  /** Local file path inside the session cache, or null. */
  avatar: string | null;
  /** Raw value; views use it only when it is a CSS hex colour. */
  borderColor: string | null;
}

export type ShareKind = "screen" | "camera" | "whip";

export interface Share {
  streamId: string;
  userId: string;
  kind: ShareKind;
  label?: string;
  hasAudio: boolean;
  volume: number;
}

export interface RosterEntry {
  user: User;
  muted: boolean;
  deafened: boolean;
  volume: number;
  shares: Share[];
  joinedAt?: string;
}

export type AttachmentKind = "image" | "video" | "audio" | "file";

export interface Attachment {
  index: number;
  kind: AttachmentKind;
  filename: string;
  mime?: string;
  sizeBytes?: number;
  width?: number;
  height?: number;
  local: string | null;
  pending: boolean;
}

export interface StickerRef {
  id: string;
  local: string | null;
  pending: boolean;
  width: number;
  height: number;
}

export interface ReplyTo {
  id: string;
  authorName: string;
  excerpt: string;
}

export interface ChatMessage {
  id: string;
  channelId: string;
  content: string;
  createdAt: string;
  author: User;
  editedAt: string | null;
  isSpoiler: boolean;
  replyTo: ReplyTo | null;
  attachments: Attachment[];
  stickers: StickerRef[];
  mentionsMe: boolean;
  mentionsEveryone: boolean;
  system: boolean;
}

export interface Session {
  id: string;
  cacheRoot: string;
  serverId: string;
  serverName: string;
  channelId: string;
  channelName: string;
  startedAt: string;
}

export interface SelfVoice {
  muted: boolean;
  deafened: boolean;
  outputVolume: number;
  inputVolume: number;
}

export interface PipWatch {
  streamId: string;
  open: boolean;
}

export interface PipState {
  watching: PipWatch[];
  limit: number;
}

export type MediaRef =
  | { kind: "avatar"; userId: string }
  | { kind: "attachment"; messageId: string; index: number }
  | { kind: "sticker"; stickerId: string };

export type MediaFailure = "too_large" | "unsupported" | "error";

export type Corner = "tl" | "tr" | "bl" | "br";

export interface Anchor {
  corner: Corner;
  dx: number;
  dy: number;
}

export interface HudPageSettings {
  enabled: boolean;
  hotkey: string;
  scale: "small" | "medium" | "large";
  voice: { pinned: boolean; showNames: boolean; avatarSize: "small" | "large" };
  opacity: { voiceBg: number; voiceFg: number; textBg: number; textFg: number };
  text: {
    mode: "always" | "auto" | "off";
    fontScale: number;
    widthEm: number;
    maxHeightPct: number;
  };
  privacyMode: boolean;
  pipLimit: number;
  startupHint: boolean;
  layout: { voice: Anchor; text: Anchor };
  blacklist: string[];
}

export interface Theme {
  mode: "light" | "dark";
  vars: Record<string, string>;
}

export type Locale = "en" | "zh-TW";

export interface ServerInfo {
  app: string;
  version: string;
  mode: string;
}

export interface AvatarEntry {
  path: string | null;
  failed: MediaFailure | null;
}

export interface StickerEntry {
  path: string | null;
  failed: MediaFailure | null;
  width: number;
  height: number;
}

export interface LastError {
  code: string;
  message: string | null;
}

/** The page's single observable state. Every update replaces the object. */
export interface PageState {
  connected: boolean;
  server: ServerInfo | null;
  selfUser: User | null;
  settings: HudPageSettings;
  settingsReceived: boolean;
  theme: Theme | null;
  locale: Locale | null;
  session: Session | null;
  roster: RosterEntry[] | null;
  selfVoice: SelfVoice | null;
  speaking: ReadonlySet<string>;
  messages: ChatMessage[] | null;
  historyEpoch: number;
  avatars: ReadonlyMap<string, AvatarEntry>;
  stickers: ReadonlyMap<string, StickerEntry>;
  /** Keyed "{messageId}:{index}". */
  attachmentFailures: ReadonlyMap<string, MediaFailure>;
  pip: PipState | null;
  lastError: LastError | null;
  warnings: string[];
}

/** One frame as it arrives: a JSON object with a string `t`. */
export type Frame = { t: string } & Record<string, unknown>;
