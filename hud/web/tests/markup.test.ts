import { describe, expect, it } from "vitest";
import {
  isStickerOnly,
  parseInline,
  parseMarkup,
  type Block,
  type Inline,
} from "../src/chat/markup";
import { fontFamilyValue } from "../src/chat/fontFamily";
import { shortenPassive } from "../src/chat/shorten";

const text = (v: string): Inline => ({ t: "text", v });
const p = (...c: Inline[]): Block => ({ t: "p", c });

describe("inline markup", () => {
  const cases: [string, Inline[]][] = [
    ["plain", [text("plain")]],
    ["`code *not bold*`", [{ t: "code", v: "code *not bold*" }]],
    ["a ``  b", [text("a ``  b")]],
    ["||secret||", [{ t: "spoiler", c: [text("secret")] }]],
    ["||||", [text("||||")]],
    ["***both***", [{ t: "bi", c: [text("both")] }]],
    ["**bold**", [{ t: "b", c: [text("bold")] }]],
    ["*it*", [{ t: "i", c: [text("it")] }]],
    ["~~gone~~ ~also~", [{ t: "s", c: [text("gone")] }, text(" "), { t: "s", c: [text("also")] }]],
    ["****", [text("****")]],
    ["2*3 = 6", [text("2*3 = 6")]],
    // Spoilers and emphasis nest, inline code does not.
    [
      "||**a *b* c**||",
      [{ t: "spoiler", c: [{ t: "b", c: [text("a "), { t: "i", c: [text("b")] }, text(" c")] }] }],
    ],
    ["**x ||y|| z**", [{ t: "b", c: [text("x "), { t: "spoiler", c: [text("y")] }, text(" z")] }]],
    ["`**not**`", [{ t: "code", v: "**not**" }]],
    // A closing delimiter is the next one of its kind.
    ["**a **b** c**", [{ t: "b", c: [text("a ")] }, text("b"), { t: "b", c: [text(" c")] }]],
    // Unbalanced delimiters stay text.
    ["||open spoiler", [text("||open spoiler")]],
    ["**bold and ||spoiler**||", [{ t: "b", c: [text("bold and ||spoiler")] }, text("||")]],
    [
      "see https://example.com/a?b=1<x> now",
      [text("see "), { t: "link", href: "https://example.com/a?b=1" }, text("<x> now")],
    ],
    ["javascript:alert(1)", [text("javascript:alert(1)")]],
    [
      "hi @ada and @林 !",
      [
        text("hi "),
        { t: "mention", v: "@ada" },
        text(" and "),
        { t: "mention", v: "@林" },
        text(" !"),
      ],
    ],
    ["a@ b", [text("a@ b")]],
    ["line\nnext", [text("line"), { t: "br" }, text("next")]],
    ["{sticker:abcd}", [{ t: "sticker", id: "abcd" }]],
    ["{sticker:abc}", [text("{sticker:abc}")]],
    ["{sticker:../../etc}", [text("{sticker:../../etc}")]],
    [
      "{font:Comic Sans}hi **there**{/font}!",
      [
        { t: "font", family: "Comic Sans", c: [text("hi "), { t: "b", c: [text("there")] }] },
        text("!"),
      ],
    ],
    ["{font:}x{/font}", [text("{font:}x{/font}")]],
    ["{font:Serif}never closed", [text("{font:Serif}never closed")]],
    ["<img src=x onerror=alert(1)>&amp;", [text("<img src=x onerror=alert(1)>&amp;")]],
  ];
  it.each(cases)("%j", (input, expected) => {
    expect(parseInline(input)).toEqual(expected);
  });
});

describe("block markup", () => {
  const cases: [string, Block[]][] = [
    ["one\ntwo", [p(text("one"), { t: "br" }, text("two"))]],
    [
      "```ts\nconst a = 1;\n**b**\n```\nafter",
      [{ t: "codeblock", lang: "ts", lines: ["const a = 1;", "**b**"] }, p(text("after"))],
    ],
    [
      "```\nnever closed\nstill code",
      [{ t: "codeblock", lang: "", lines: ["never closed", "still code"] }],
    ],
    ["---", [{ t: "hr" }]],
    ["----", [p(text("----"))]],
    [
      "# Big\n###### small\n####### seven",
      [
        { t: "h", level: 1, c: [text("Big")] },
        { t: "h", level: 6, c: [text("small")] },
        p(text("####### seven")),
      ],
    ],
    ["#nospace", [p(text("#nospace"))]],
    [
      "> quoted\n> **more**\nplain",
      [
        { t: "quote", c: [text("quoted"), { t: "br" }, { t: "b", c: [text("more")] }] },
        p(text("plain")),
      ],
    ],
    [
      "- a\n* b\n1. c\n2.  d\n- e",
      [
        { t: "ul", items: [[text("a")], [text("b")]] },
        { t: "ol", items: [[text("c")], [text("d")]] },
        { t: "ul", items: [[text("e")]] },
      ],
    ],
    ["-nope", [p(text("-nope"))]],
    ["||spans\nlines||", [p({ t: "spoiler", c: [text("spans"), { t: "br" }, text("lines")] })]],
  ];
  it.each(cases)("%j", (input, expected) => {
    expect(parseMarkup(input)).toEqual(expected);
  });

  it("knows a message made only of one to three stickers", () => {
    expect(isStickerOnly("{sticker:abcd}")).toBe(true);
    expect(isStickerOnly(" {sticker:abcd} {sticker:efgh}\n{sticker:ijkl} ")).toBe(true);
    expect(isStickerOnly("{sticker:abcd}{sticker:abcd}{sticker:abcd}{sticker:abcd}")).toBe(false);
    expect(isStickerOnly("{sticker:abcd} hi")).toBe(false);
  });
});

describe("font family values", () => {
  const cases: [string, string | null][] = [
    ["Comic Sans MS", '"Comic Sans MS", var(--tirn-font-body)'],
    ["微軟正黑體", '"微軟正黑體", var(--tirn-font-body)'],
    ['x"; color: red; "', '"x color red", var(--tirn-font-body)'],
    ["a}body{display:none", '"abodydisplaynone", var(--tirn-font-body)'],
    ["url(https://evil/x)", '"urlhttpsevilx", var(--tirn-font-body)'],
    ["\\22 x", '"22 x", var(--tirn-font-body)'],
    ["';{}()\\", null],
  ];
  it.each(cases)("%j", (family, expected) => {
    expect(fontFamilyValue(family)).toBe(expected);
  });
});

describe("passive shortening", () => {
  const long = (n: number) => "x".repeat(n);
  const cases: [string, string, string][] = [
    ["short text stays whole", "hello", "hello"],
    ["exactly 140 stays", long(140), long(140)],
    ["300 characters", long(300), long(140) + "…"],
    ["counts code points", "😀".repeat(150), "😀".repeat(140) + "…"],
    ["trailing space trimmed", long(130) + "          " + long(10), long(130) + "…"],
    ["cut inside a sticker token", long(135) + "{sticker:abcd}", long(135) + "…"],
    ["cut inside a font closer", long(130) + "{font:a}b{/fo" + long(20), long(130) + "b…"],
    [
      "dangling font opening dropped",
      long(120) + "{font:Serif}" + long(40),
      long(120) + long(8) + "…",
    ],
    ["open spoiler gets closed", "||" + long(200), "||" + long(138) + "…||"],
    ["closed spoiler left alone", "||a|| " + long(200), "||a|| " + long(134) + "…"],
    ["odd fences: no closing bars", "```\n||" + long(200), "```\n||" + long(134) + "…"],
    // A spoiler opened lines before the cut is still open at it: the lines
    // of a paragraph or a quote are one block of inline markup.
    ["spoiler opened in an earlier line", "||a\n" + long(200) + "||", "||a\n" + long(136) + "…||"],
    [
      "spoiler opened in an earlier quoted line",
      "> ||a\n> " + long(200),
      "> ||a\n> " + long(132) + "…||",
    ],
    ["spoiler closed in an earlier line", "||a||\n" + long(200), "||a||\n" + long(134) + "…"],
    ["bars in inline code are not a spoiler", "`||`\n" + long(200), "`||`\n" + long(135) + "…"],
    // List items, headers and code blocks end inline markup: a spoiler never spans them.
    ["spoiler in an earlier list item", "- ||a\n- " + long(200), "- ||a\n- " + long(132) + "…"],
    ["spoiler in a header above", "# ||a\n" + long(200), "# ||a\n" + long(134) + "…"],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(shortenPassive(input)).toBe(expected);
  });
});
