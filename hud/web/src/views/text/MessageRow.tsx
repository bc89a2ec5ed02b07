// One chat message: avatar and head (unless it continues the previous
// author's run), the body in markup, "(edited)", the mention bar and media.

import { Component } from "preact";
import { isStickerOnly, parseMarkup, type Block } from "../../chat/markup";
import { shortenPassive } from "../../chat/shorten";
import type { AvatarEntry, ChatMessage, MediaFailure } from "../../store/types";
import type { Translate } from "../../runtime/i18n";
import { renderMarkup, type MarkupContext } from "./Markup";
import { Avatar } from "../hud/Avatar";
import { MessageMedia } from "./MessageMedia";
import type { StickerCatalogueState } from "../../runtime/stickers";

/** Messages of one author within this time form one run. */
export const kContinuationMs = 300_000;

export function isContinuation(row: ChatMessage, previous: ChatMessage | undefined): boolean {
  if (!previous || row.replyTo || row.author.id !== previous.author.id) return false;
  const gap = Date.parse(row.createdAt) - Date.parse(previous.createdAt);
  return gap >= 0 && gap <= kContinuationMs;
}

/** Local "HH:MM", or null when the time does not parse. */
export function localTime(iso: string): string | null {
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) return null;
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface MessageRowProps {
  message: ChatMessage;
  continuation: boolean;
  panel: boolean;
  /** Rows that appear outside the panel slide in. */
  slideIn: boolean;
  avatar: AvatarEntry | undefined;
  stickers: StickerCatalogueState;
  attachmentFailures: ReadonlyMap<string, MediaFailure>;
  failedUrls: ReadonlySet<string>;
  /** The current locale's lookup; a new one draws the row again. */
  t: Translate;
  onStickerError: (url: string) => void;
  onImageFailed: (url: string) => void;
  onImageLoaded?: (url: string) => void;
}

function propsDiffer(a: MessageRowProps, b: MessageRowProps): boolean {
  for (const k in a) if (!(k in b)) return true;
  for (const k in b) {
    if (a[k as keyof MessageRowProps] !== b[k as keyof MessageRowProps]) return true;
  }
  return false;
}

/**
 * A row is drawn once and again only when something it shows changed: a busy
 * channel adds rows far more often than it changes old ones. A class rather
 * than a memo wrapper, which would cost a second component per row.
 */
export class MessageRow extends Component<MessageRowProps> {
  private parsed: { content: string; blocks: Block[] } | null = null;

  shouldComponentUpdate(next: MessageRowProps): boolean {
    return propsDiffer(this.props, next);
  }

  private blocks(content: string): Block[] {
    if (this.parsed?.content !== content) this.parsed = { content, blocks: parseMarkup(content) };
    return this.parsed.blocks;
  }

  render(props: MessageRowProps) {
    const { message, continuation, panel, t } = props;
    const content = panel ? message.content : shortenPassive(message.content);
    const ctx: MarkupContext = {
      passive: !panel,
      stickerPx: isStickerOnly(message.content) ? 160 : 64,
      stickers: props.stickers,
      spoilerLabel: t("messages.revealSpoiler"),
      onStickerError: props.onStickerError,
    };
    const hasBody = message.content.trim() !== "";
    const mentioned = message.mentionsMe || message.mentionsEveryone;
    const time = continuation ? null : localTime(message.createdAt);
    return (
      <div
        class={`relative flex gap-2 px-2 ${continuation ? "pt-0" : "pt-1.5"}${props.slideIn ? " tirn-slide-in" : ""}`}
        data-message={message.id}
        data-continuation={continuation ? "1" : "0"}
      >
        {mentioned && <div class="absolute inset-y-0 left-0 w-[3px] rounded bg-warning" />}
        <div class="w-[2em] shrink-0">
          {!continuation && <Avatar user={message.author} path={props.avatar?.path ?? null} />}
        </div>
        <div class="min-w-0 flex-1 break-words">
          {!continuation && (
            <div class="flex items-baseline gap-2">
              <span class="truncate font-semibold">{message.author.name}</span>
              {time && <span class="text-[0.75em] text-muted">{time}</span>}
            </div>
          )}
          {(hasBody || message.editedAt) && (
            <div class="leading-snug">
              {hasBody && renderMarkup(this.blocks(content), ctx)}
              {message.editedAt && (
                <span class={`text-[0.75em] text-muted ${hasBody ? "ml-1" : "block"}`}>
                  {t("messages.edited")}
                </span>
              )}
            </div>
          )}
          {message.attachments.length > 0 && (
            <MessageMedia
              message={message}
              panel={panel}
              failure={(index) => props.attachmentFailures.get(`${message.id}:${index}`)}
              failedUrls={props.failedUrls}
              onImageFailed={props.onImageFailed}
              onImageLoaded={props.onImageLoaded}
            />
          )}
        </div>
      </div>
    );
  }
}
