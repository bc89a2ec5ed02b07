// Draws a parsed message body as Preact elements. Text always goes into text
// nodes; the only attributes set from message content are a sticker's image
// URL from the catalogue, its id as alt text, a link's title, and a font
// family that has been reduced to a safe value.

import type { ComponentChildren, JSX } from "preact";
import { useState } from "preact/hooks";
import type { Block, Inline } from "../../chat/markup";
import { fontFamilyValue } from "../../chat/fontFamily";
import type { StickerCatalogueState } from "../../runtime/stickers";

export const kDeletedSticker = "/stickers/deleted.png";
/** Passive rows show only the start of a code block. */
export const kPassiveCodeLines = 3;
const kHeaderEm = [1.5, 1.3, 1.15, 1.05, 1, 0.95];

export interface MarkupContext {
  passive: boolean;
  /** 64 normally, 160 when the message is only stickers. */
  stickerPx: number;
  stickers: StickerCatalogueState;
  /** The spoiler cover's accessible name in the current locale. */
  spoilerLabel: string;
  onStickerError: (url: string) => void;
}

/**
 * The body's elements. Plain functions rather than components wherever no
 * state is kept: a row is drawn for every message of a busy channel, and each
 * component instance costs more than the elements it stands for.
 */
export function renderMarkup(blocks: Block[], ctx: MarkupContext): JSX.Element[] {
  return blocks.map((b, k) => renderBlock(b, k, ctx));
}

function renderBlock(block: Block, key: number, ctx: MarkupContext): JSX.Element {
  switch (block.t) {
    case "codeblock":
      return <CodeBlock key={key} lang={block.lang} lines={block.lines} passive={ctx.passive} />;
    case "hr":
      return <hr key={key} class="my-1 border-outline" />;
    case "h": {
      const Tag = `h${block.level}` as "h1";
      return (
        <Tag key={key} class="font-bold" style={{ fontSize: `${kHeaderEm[block.level - 1]}em` }}>
          {renderInlines(block.c, ctx)}
        </Tag>
      );
    }
    case "quote":
      return (
        <blockquote key={key} class="border-l-2 border-muted pl-2 opacity-90">
          {renderInlines(block.c, ctx)}
        </blockquote>
      );
    case "ul":
    case "ol": {
      const List = block.t;
      return (
        <List key={key} class={`${block.t === "ul" ? "list-disc" : "list-decimal"} pl-5`}>
          {block.items.map((item, i) => (
            <li key={i}>{renderInlines(item, ctx)}</li>
          ))}
        </List>
      );
    }
    case "p":
      return <div key={key}>{renderInlines(block.c, ctx)}</div>;
  }
}

export function renderInlines(nodes: Inline[], ctx: MarkupContext): ComponentChildren[] {
  return nodes.map((n, k) => renderInline(n, k, ctx));
}

function renderInline(node: Inline, key: number, ctx: MarkupContext): ComponentChildren {
  switch (node.t) {
    case "text":
      return node.v;
    case "br":
      return <br key={key} />;
    case "code":
      return (
        <code key={key} class="rounded bg-black/30 px-1 font-mono text-[0.9em]">
          {node.v}
        </code>
      );
    case "spoiler":
      return (
        <InlineSpoiler key={key} label={ctx.spoilerLabel}>
          {renderInlines(node.c, ctx)}
        </InlineSpoiler>
      );
    case "b":
      return <strong key={key}>{renderInlines(node.c, ctx)}</strong>;
    case "i":
      return <em key={key}>{renderInlines(node.c, ctx)}</em>;
    case "bi":
      return (
        <strong key={key}>
          <em>{renderInlines(node.c, ctx)}</em>
        </strong>
      );
    case "s":
      return <del key={key}>{renderInlines(node.c, ctx)}</del>;
    case "link":
      return inertLink(node.href, key);
    case "mention":
      return (
        <span key={key} class="hud-text-mention rounded px-0.5 font-medium">
          {node.v}
        </span>
      );
    case "sticker":
      return sticker(node.id, key, ctx);
    case "font": {
      const family = fontFamilyValue(node.family);
      const children = renderInlines(node.c, ctx);
      return family ? (
        <span key={key} style={{ fontFamily: family }}>
          {children}
        </span>
      ) : (
        <span key={key}>{children}</span>
      );
    }
  }
}

interface CodeBlockProps {
  lang: string;
  lines: string[];
  passive: boolean;
}

export function CodeBlock({ lang, lines, passive }: CodeBlockProps) {
  const shown = passive ? lines.slice(0, kPassiveCodeLines) : lines;
  return (
    <div class="my-0.5 rounded bg-black/40">
      {lang && <div class="px-2 pt-1 text-[0.7em] uppercase tracking-wide text-muted">{lang}</div>}
      <pre class="max-h-[400px] overflow-auto px-2 py-1 font-mono text-[0.85em]">
        <code>{shown.join("\n")}</code>
      </pre>
    </div>
  );
}

interface InlineSpoilerProps {
  label: string;
  children: ComponentChildren;
}

export function InlineSpoiler({ label, children }: InlineSpoilerProps) {
  const [revealed, setRevealed] = useState(false);
  if (revealed) return <span class="rounded bg-black/25 px-0.5">{children}</span>;
  const reveal = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
    setRevealed(true);
  };
  return (
    <span
      role="button"
      tabIndex={0}
      aria-label={label}
      data-spoiler="hidden"
      class="cursor-pointer rounded bg-muted px-0.5"
      onClick={reveal}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") reveal(e);
      }}
    >
      <span class="invisible">{children}</span>
    </span>
  );
}

/** Looks like a link; the HUD never navigates, so there is no href at all. */
export function inertLink(href: string, key?: number): JSX.Element {
  return (
    <a key={key} class="cursor-default break-all text-accent underline" title={href}>
      {href}
    </a>
  );
}

/** A sticker from the catalogue, the deleted placeholder, or an empty box until its entry arrives. */
export function sticker(id: string, key: number, ctx: MarkupContext): JSX.Element {
  const size = { width: `${ctx.stickerPx}px`, height: `${ctx.stickerPx}px` };
  const entry = ctx.stickers.entries.get(id);
  if (entry) {
    return (
      <img
        key={key}
        src={entry.url}
        alt={id}
        draggable={false}
        class="inline-block object-contain align-bottom"
        style={size}
        onError={() => ctx.onStickerError(entry.url)}
      />
    );
  }
  if (ctx.stickers.attempted.has(id)) {
    return (
      <img
        key={key}
        src={kDeletedSticker}
        alt="Sticker deleted"
        title="Sticker deleted"
        class="inline-block object-contain align-bottom opacity-70"
        style={size}
      />
    );
  }
  return <span key={key} class="inline-block align-bottom" data-sticker={id} style={size} />;
}
