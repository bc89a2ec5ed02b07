// Passive rows show at most the start of a long message. The cut never
// leaves half a sticker or font token behind, and it closes a spoiler that
// it would otherwise leave open, so that the hidden text stays hidden.

export const kPassiveMaxCodePoints = 140;

const kTokens = ["{sticker:", "{font:", "{/font}"];
const kFontToken = /\{font:[^}]*\}|\{\/font\}/g;
const kStickerToken = /\{sticker:[A-Za-z0-9_-]{4,64}\}/g;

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

/** True when the last line leaves a spoiler open. */
function lastLineOpensSpoiler(text: string): boolean {
  let line = text.slice(text.lastIndexOf("\n") + 1);
  // The token scans cost more than the cut itself; most lines have no tokens.
  if (!line.includes("||")) return false;
  if (line.includes("{sticker:")) {
    let lastSticker = -1;
    for (const m of line.matchAll(kStickerToken)) lastSticker = m.index! + m[0].length;
    if (lastSticker >= 0) line = line.slice(lastSticker);
  }
  if (line.includes("{font:")) {
    line = line.replace(/\{font:[^}]*\}[\s\S]*?\{\/font\}/g, (region) =>
      region.replace(kFontToken, ""),
    );
  }
  return (line.split("||").length - 1) % 2 === 1;
}

/** The content as a passive row shows it. */
export function shortenPassive(content: string, max = kPassiveMaxCodePoints): string {
  const cut = firstCodePoints(content, max);
  if (cut === null) return content;
  let text = dropDanglingFont(dropPartialToken(cut));
  text = text.replace(/\s+$/u, "") + "…";
  const fences = text.includes("```")
    ? text.split("\n").filter((l) => l.startsWith("```")).length
    : 0;
  if (fences % 2 === 1) return text;
  return lastLineOpensSpoiler(text) ? text + "||" : text;
}
