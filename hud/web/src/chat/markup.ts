// The message markup subset, parsed into a small tree that the renderer turns
// into Preact elements. Nothing here ever produces HTML text: every part of a
// message ends up as a text node or as one of a fixed set of elements.
//
// The parser runs in time linear in the input. A closing delimiter is always
// the next occurrence of the same delimiter (looked up in tables built once
// per text), so one kind of span cannot nest inside itself and the depth of
// the tree is bounded by the number of span kinds.

export type Inline =
  | { t: "text"; v: string }
  | { t: "br" }
  | { t: "code"; v: string }
  | { t: "spoiler"; c: Inline[] }
  | { t: "b" | "i" | "bi" | "s"; c: Inline[] }
  | { t: "link"; href: string }
  | { t: "mention"; v: string }
  | { t: "sticker"; id: string }
  | { t: "font"; family: string; c: Inline[] };

export type Block =
  | { t: "codeblock"; lang: string; lines: string[] }
  | { t: "hr" }
  | { t: "h"; level: number; c: Inline[] }
  | { t: "quote"; c: Inline[] }
  | { t: "ul" | "ol"; items: Inline[][] }
  | { t: "p"; c: Inline[] };

const kStickerId = /^[A-Za-z0-9_-]{4,64}$/;
const kStickerOnly = /^\s*(?:\{sticker:[A-Za-z0-9_-]{4,64}\}\s*){1,3}$/;
const kFence = "```";
/** Longer "families" are left as text: no font is named like that. */
const kMaxFamily = 128;
const kHeader = /^(#{1,6})\s+(.*)$/;
// Written so that a long line of spaces cannot make them backtrack badly.
const kBullet = /^[-*] (\s*\S.*)$/;
const kNumbered = /^\d+\.\s+(\S.*)$/;
// Plain text: links, then mentions. Sticky so each match starts where asked.
const kLink = /https?:\/\/[^\s<]+/y;
const kMention = /@[\w\p{Script=Han}]+/uy;

/** True when the content is one to three sticker tokens and white space. */
export function isStickerOnly(content: string): boolean {
  return kStickerOnly.test(content);
}

/**
 * Next-occurrence tables: for every position p, the smallest j >= p where
 * the delimiter starts (or -1). Built right to left in one pass each.
 */
class Delimiters {
  readonly tick: Int32Array;
  readonly bars: Int32Array;
  readonly star3: Int32Array;
  readonly star2: Int32Array;
  readonly star1: Int32Array;
  readonly tilde2: Int32Array;
  readonly tilde1: Int32Array;
  readonly fontClose: Int32Array;
  readonly brace: Int32Array;

  constructor(readonly s: string) {
    const n = s.length;
    const mk = () => new Int32Array(n + 1).fill(-1);
    this.tick = mk();
    this.bars = mk();
    this.star3 = mk();
    this.star2 = mk();
    this.star1 = mk();
    this.tilde2 = mk();
    this.tilde1 = mk();
    this.fontClose = mk();
    this.brace = mk();
    for (let p = n - 1; p >= 0; p--) {
      const c = s.charCodeAt(p);
      const at = (k: number) => (p + k < n ? s.charCodeAt(p + k) : 0);
      const before = p > 0 ? s.charCodeAt(p - 1) : 0;
      this.tick[p] = c === 96 ? p : this.tick[p + 1];
      this.bars[p] = c === 124 && at(1) === 124 ? p : this.bars[p + 1];
      this.star3[p] = c === 42 && at(1) === 42 && at(2) === 42 ? p : this.star3[p + 1];
      this.star2[p] = c === 42 && at(1) === 42 ? p : this.star2[p + 1];
      this.star1[p] = c === 42 && at(1) !== 42 && before !== 42 ? p : this.star1[p + 1];
      this.tilde2[p] = c === 126 && at(1) === 126 ? p : this.tilde2[p + 1];
      this.tilde1[p] = c === 126 && at(1) !== 126 && before !== 126 ? p : this.tilde1[p + 1];
      this.fontClose[p] = c === 123 && s.startsWith("{/font}", p) ? p : this.fontClose[p + 1];
      this.brace[p] = c === 125 ? p : this.brace[p + 1];
    }
  }
}

type SpanKind = "spoiler" | "bi" | "b" | "i" | "s";

/** Emphasis-like spans tried at a position, longest delimiter first. */
const kSpans: { open: string; kind: SpanKind; table: keyof Delimiters }[] = [
  { open: "||", kind: "spoiler", table: "bars" },
  { open: "***", kind: "bi", table: "star3" },
  { open: "**", kind: "b", table: "star2" },
  { open: "*", kind: "i", table: "star1" },
  { open: "~~", kind: "s", table: "tilde2" },
  { open: "~", kind: "s", table: "tilde1" },
];

function isSpanStart(c: number): boolean {
  // ` * ~ | {
  return c === 96 || c === 42 || c === 126 || c === 124 || c === 123;
}

class InlineParser {
  private readonly d: Delimiters;

  constructor(private readonly s: string) {
    this.d = new Delimiters(s);
  }

  parse(from: number, to: number): Inline[] {
    const out: Inline[] = [];
    let plainStart = from;
    let i = from;
    const flush = (end: number) => {
      if (end > plainStart) this.plain(plainStart, end, out);
    };
    while (i < to) {
      const c = this.s.charCodeAt(i);
      if (!isSpanStart(c)) {
        i++;
        continue;
      }
      const span = this.span(i, to);
      if (span === null) {
        i++;
        continue;
      }
      flush(i);
      out.push(span.node);
      i = span.end;
      plainStart = i;
    }
    flush(to);
    return out;
  }

  /** A span that starts at `i` and ends before `to`, or null. */
  private span(i: number, to: number): { node: Inline; end: number } | null {
    const s = this.s;
    const c = s.charCodeAt(i);
    if (c === 96) {
      const close = this.d.tick[i + 1];
      if (close < 0 || close >= to || close === i + 1) return null;
      return { node: { t: "code", v: s.slice(i + 1, close) }, end: close + 1 };
    }
    if (c === 123) return this.brace(i, to);
    for (const { open, kind, table } of kSpans) {
      if (!s.startsWith(open, i)) continue;
      // A single delimiter only counts when it stands alone.
      if (open.length === 1 && (this.d[table] as Int32Array)[i] !== i) continue;
      const inner = i + open.length;
      const close = (this.d[table] as Int32Array)[inner];
      if (close < 0 || close + open.length > to || close === inner) continue;
      const c2 = this.parse(inner, close);
      const node: Inline = kind === "spoiler" ? { t: "spoiler", c: c2 } : { t: kind, c: c2 };
      return { node, end: close + open.length };
    }
    return null;
  }

  /** {sticker:ID} and {font:Family}…{/font}. */
  private brace(i: number, to: number): { node: Inline; end: number } | null {
    const s = this.s;
    const close = this.d.brace[i];
    if (close < 0 || close >= to) return null;
    if (s.startsWith("{sticker:", i)) {
      if (close - i - 9 > 64) return null;
      const id = s.slice(i + 9, close);
      if (!kStickerId.test(id)) return null;
      return { node: { t: "sticker", id }, end: close + 1 };
    }
    if (s.startsWith("{font:", i)) {
      if (close - i - 6 > kMaxFamily) return null;
      const family = s.slice(i + 6, close);
      if (family.trim() === "") return null;
      const end = this.d.fontClose[close + 1];
      if (end < 0 || end + 7 > to) return null;
      return {
        node: { t: "font", family, c: this.parse(close + 1, end) },
        end: end + 7,
      };
    }
    return null;
  }

  /** Plain text: line breaks, links and mentions. */
  private plain(from: number, to: number, out: Inline[]): void {
    // Matched on its own copy so that no pattern can run past the segment.
    const s = this.s.slice(from, to);
    let textStart = 0;
    const text = (end: number) => {
      if (end > textStart) out.push({ t: "text", v: s.slice(textStart, end) });
    };
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      let pattern: RegExp | null = null;
      if (c === 10) {
        text(i);
        out.push({ t: "br" });
        textStart = i + 1;
        continue;
      }
      if (c === 104 /* h */ && (s.startsWith("http://", i) || s.startsWith("https://", i))) {
        pattern = kLink;
      } else if (c === 64 /* @ */) {
        pattern = kMention;
      }
      if (!pattern) continue;
      pattern.lastIndex = i;
      const m = pattern.exec(s);
      if (!m || m[0].length < 2) continue;
      text(i);
      out.push(pattern === kLink ? { t: "link", href: m[0] } : { t: "mention", v: m[0] });
      i += m[0].length - 1;
      textStart = i + 1;
    }
    text(s.length);
  }
}

/** Inline markup of one piece of text (line breaks become "br"). */
export function parseInline(text: string): Inline[] {
  return new InlineParser(text).parse(0, text.length);
}

type LineKind = "plain" | "quote" | "ul" | "ol";

/** The whole message: blocks line by line, inline markup inside them. */
export function parseMarkup(content: string): Block[] {
  const lines = content.split("\n");
  const blocks: Block[] = [];
  let plain: string[] = [];
  let quote: string[] = [];
  let list: { t: "ul" | "ol"; items: Inline[][] } | null = null;
  const close = (keep?: LineKind) => {
    if (keep !== "plain" && plain.length) {
      blocks.push({ t: "p", c: parseInline(plain.join("\n")) });
      plain = [];
    }
    if (keep !== "quote" && quote.length) {
      blocks.push({ t: "quote", c: parseInline(quote.join("\n")) });
      quote = [];
    }
    if (list && list.t !== keep) {
      blocks.push(list);
      list = null;
    }
  };
  for (let k = 0; k < lines.length; k++) {
    const line = lines[k];
    if (line.startsWith(kFence)) {
      close();
      const body: string[] = [];
      let j = k + 1;
      while (j < lines.length && !lines[j].startsWith(kFence)) body.push(lines[j++]);
      blocks.push({ t: "codeblock", lang: line.slice(3).trim(), lines: body });
      k = j;
      continue;
    }
    if (line === "---") {
      close();
      blocks.push({ t: "hr" });
      continue;
    }
    const header = kHeader.exec(line);
    if (header) {
      close();
      blocks.push({ t: "h", level: header[1].length, c: parseInline(header[2]) });
      continue;
    }
    if (line.startsWith("> ")) {
      close("quote");
      quote.push(line.slice(2));
      continue;
    }
    const bullet = kBullet.exec(line);
    const numbered = bullet ? null : kNumbered.exec(line);
    if (bullet || numbered) {
      const kind = bullet ? "ul" : "ol";
      close(kind);
      list ??= { t: kind, items: [] };
      list.items.push(parseInline((bullet ?? numbered)![1]));
      continue;
    }
    close("plain");
    plain.push(line);
  }
  close();
  return blocks;
}
