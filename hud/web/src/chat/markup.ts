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
 * Finds the next occurrence of one delimiter at or after a position. The
 * parser asks each finder for positions that never go backwards, so the
 * last answer stays valid until a question passes it, and each finder scans
 * the text at most once in all.
 */
class Finder {
  private asked = Number.MAX_SAFE_INTEGER;
  private found = -1;

  constructor(
    private readonly s: string,
    private readonly token: string,
    private readonly accept: (at: number) => boolean = () => true,
  ) {}

  next(from: number): number {
    if (from >= this.asked && (this.found < 0 || from <= this.found)) return this.found;
    this.asked = from;
    this.found = this.scan(from);
    return this.found;
  }

  // A plain character loop: far cheaper per step than indexOf with a start.
  private scan(from: number): number {
    const { s, token } = this;
    const first = token.charCodeAt(0);
    const last = s.length - token.length;
    outer: for (let j = from; j <= last; j++) {
      if (s.charCodeAt(j) !== first) continue;
      for (let k = 1; k < token.length; k++) {
        if (s.charCodeAt(j + k) !== token.charCodeAt(k)) continue outer;
      }
      if (this.accept(j)) return j;
    }
    return -1;
  }
}

type FinderName =
  "tick" | "bars" | "star3" | "star2" | "star1" | "tilde2" | "tilde1" | "fontClose" | "brace";

/** The delimiters of one text; each finder is made when first needed. */
class Delimiters {
  private readonly finders: Partial<Record<FinderName, Finder>> = {};

  constructor(readonly s: string) {}

  next(name: FinderName, from: number): number {
    return (this.finders[name] ??= this.make(name)).next(from);
  }

  private make(name: FinderName): Finder {
    const s = this.s;
    switch (name) {
      case "tick":
        return new Finder(s, "`");
      case "bars":
        return new Finder(s, "||");
      case "star3":
        return new Finder(s, "***");
      case "star2":
        return new Finder(s, "**");
      case "star1":
        return new Finder(s, "*", (j) => this.single(j, 42));
      case "tilde2":
        return new Finder(s, "~~");
      case "tilde1":
        return new Finder(s, "~", (j) => this.single(j, 126));
      case "fontClose":
        return new Finder(s, "{/font}");
      case "brace":
        return new Finder(s, "}");
    }
  }

  /** A delimiter character with no twin on either side. */
  single(j: number, c: number): boolean {
    return this.s.charCodeAt(j + 1) !== c && (j === 0 || this.s.charCodeAt(j - 1) !== c);
  }
}

type SpanKind = "spoiler" | "bi" | "b" | "i" | "s";

interface SpanDef {
  length: number;
  kind: SpanKind;
  finder: FinderName;
}

/** Emphasis-like spans by their delimiter character, longest delimiter first. */
const kSpans = new Map<number, SpanDef[]>([
  [124, [{ length: 2, kind: "spoiler", finder: "bars" }]],
  [
    42,
    [
      { length: 3, kind: "bi", finder: "star3" },
      { length: 2, kind: "b", finder: "star2" },
      { length: 1, kind: "i", finder: "star1" },
    ],
  ],
  [
    126,
    [
      { length: 2, kind: "s", finder: "tilde2" },
      { length: 1, kind: "s", finder: "tilde1" },
    ],
  ],
]);

function isSpanStart(c: number): boolean {
  // ` * ~ | {
  return c === 96 || c === 42 || c === 126 || c === 124 || c === 123;
}

/** Line breaks carry nothing, so all of them share one node. */
const kBreak: Inline = Object.freeze({ t: "br" });

class InlineParser {
  private delimiters: Delimiters | null = null;

  constructor(private readonly s: string) {}

  /** Made on the first span character: most lines have none. */
  private get d(): Delimiters {
    return (this.delimiters ??= new Delimiters(this.s));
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
      const close = this.d.next("tick", i + 1);
      if (close < 0 || close >= to || close === i + 1) return null;
      return { node: { t: "code", v: s.slice(i + 1, close) }, end: close + 1 };
    }
    if (c === 123) return this.brace(i, to);
    const defs = kSpans.get(c);
    if (!defs) return null;
    let run = 1;
    while (run < 3 && s.charCodeAt(i + run) === c) run++;
    for (const { length, kind, finder } of defs) {
      if (run < length) continue;
      // A single delimiter only counts when it stands alone.
      if (length === 1 && !this.d.single(i, c)) continue;
      const inner = i + length;
      const close = this.d.next(finder, inner);
      if (close < 0 || close + length > to || close === inner) continue;
      const c2 = this.parse(inner, close);
      const node: Inline = kind === "spoiler" ? { t: "spoiler", c: c2 } : { t: kind, c: c2 };
      return { node, end: close + length };
    }
    return null;
  }

  /** {sticker:ID} and {font:Family}…{/font}. */
  private brace(i: number, to: number): { node: Inline; end: number } | null {
    const s = this.s;
    const close = this.d.next("brace", i);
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
      const end = this.d.next("fontClose", close + 1);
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
        out.push(kBreak);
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

const kMarkupChar = /[`*~|{\n@]|https?:\/\//;

/** Inline markup of one piece of text (line breaks become "br"). */
export function parseInline(text: string): Inline[] {
  // Most list items and headers are plain words: no parser needed.
  if (!kMarkupChar.test(text)) return text === "" ? [] : [{ t: "text", v: text }];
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
