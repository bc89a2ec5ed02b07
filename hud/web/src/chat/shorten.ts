// Passive rows show at most the start of a long message. The cut never
// leaves half a sticker or font token behind, and it closes a spoiler that
// it would otherwise leave open, so that the hidden text stays hidden.

import { parseMarkup, type Block, type Inline } from "./markup";

export const kPassiveMaxCodePoints = 140;

const kTokens = ["{sticker:", "{font:", "{/font}"];
const kFontToken = /\{font:[^}]*\}|\{\/font\}/g;

/** The first `max` code points of `text`, or null when it has no more. */
function firstCodePoints(text: string, max: number): string | null {
  let count = 0;
  let i = 0;
  while (i < text.length) {
    if (count === max) return text.slice(0, i);
    const c = text.charCodeAt(i);
    i += c >= 0xd800 && c <= 0xdbff && i + 1 < text.length ? 2 : 1;
    count++;
  }
  return null;
}

/** Cuts before a "{" that starts a token the cut went through. */
function dropPartialToken(cut: string): string {
  const brace = cut.lastIndexOf("{");
  if (brace < 0) return cut;
  const tail = cut.slice(brace);
  if (tail.includes("}")) return cut;
  const partial = kTokens.some((token) => token.startsWith(tail) || tail.startsWith(token));
  return partial ? cut.slice(0, brace) : cut;
}

/** Removes, from the last line, font openings that are never closed there. */
function dropDanglingFont(text: string): string {
  const lineStart = text.lastIndexOf("\n") + 1;
  const line = text.slice(lineStart);
  if (!line.includes("{font:")) return text;
  const open: { at: number; length: number }[] = [];
  for (const m of line.matchAll(kFontToken)) {
    if (m[0] === "{/font}") open.pop();
    else open.push({ at: m.index!, length: m[0].length });
  }
  if (open.length === 0) return text;
  let out = line;
  for (const o of open.reverse()) out = out.slice(0, o.at) + out.slice(o.at + o.length);
  return text.slice(0, lineStart) + out;
}

/** The inline markup of the block the text ends in (none for code and rules). */
function lastInline(blocks: Block[]): Inline[] {
  const last = blocks.at(-1);
  if (!last) return [];
  switch (last.t) {
    case "p":
    case "quote":
    case "h":
      return last.c;
    case "ul":
    case "ol":
      return last.items.at(-1) ?? [];
    default:
      return [];
  }
}

function hasLooseBars(nodes: Inline[]): boolean {
  return nodes.some((n) =>
    n.t === "text" ? n.v.includes("||") : "c" in n ? hasLooseBars(n.c) : false,
  );
}

/**
 * True when the cut leaves a spoiler open: "||" is drawn as text somewhere in
 * the block the cut ends in. The block, not the line: consecutive plain or
 * quoted lines are one paragraph, and a spoiler opened lines before the cut
 * hides everything up to its closing bars, which the cut dropped.
 */
function cutLeavesSpoilerOpen(text: string): boolean {
  if (!text.includes("||")) return false;
  return hasLooseBars(lastInline(parseMarkup(text)));
}

/** The content as a passive row shows it. */
export function shortenPassive(content: string, max = kPassiveMaxCodePoints): string {
  const cut = firstCodePoints(content, max);
  if (cut === null) return content;
  let text = dropDanglingFont(dropPartialToken(cut));
  text = text.replace(/\s+$/u, "") + "…";
  // A cut inside a code block ends in that block, which draws bars as text.
  return cutLeavesSpoilerOpen(text) ? text + "||" : text;
}
