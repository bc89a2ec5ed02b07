import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { signal, type Signal } from "@preact/signals";
import { hotDurationMs, nextHotList } from "../src/chat/hot";
import { normalizeMessage } from "../src/store/normalize";
import { PageStore } from "../src/store/store";
import type { ChatMessage } from "../src/store/types";
import { kCoolMs, kLingerMs, TextTicker } from "../src/models/textTicker";
import { history, message, messageNew, openSession } from "./frames";

function chat(extra: Record<string, unknown>): ChatMessage {
  const m = normalizeMessage(message("m", extra));
  if (!m) throw new Error("test message is malformed");
  return m;
}

const image = (mime?: string) => ({ index: 0, kind: "image", filename: "a", mime, local: null });

describe("hot duration", () => {
  const cases: [string, Record<string, unknown>, number][] = [
    ["15 Latin characters", { content: "abcdefghijklmno" }, 4000],
    ["empty content", { content: "" }, 3000],
    ["120 Han characters, clamped", { content: "漢".repeat(120) }, 12000],
    ["12 Han characters", { content: "漢".repeat(12) }, 5000],
    ["kana and hangul count as wide", { content: "ひカ한字ひカ" }, 4000],
    ["brace tokens are not read", { content: "{sticker:abcd}{font:Serif}abc{/font}" }, 3200],
    ["an image", { content: "", attachments: [image("image/png")] }, 8000],
    ["an animated image", { content: "", attachments: [image("IMAGE/GIF")] }, 10000],
    ["a mention of me", { content: "", mentionsMe: true }, 5000],
    ["a mention of everyone", { content: "", mentionsEveryone: true }, 5000],
    [
      "animated image and mention: 9 s more than the text",
      { content: "abcdefghijklmno", attachments: [image("image/webp")], mentionsMe: true },
      12000,
    ],
    [
      "a file is not an image",
      { content: "", attachments: [{ index: 0, kind: "file", filename: "f" }] },
      3000,
    ],
  ];
  it.each(cases)("%s", (_name, extra, ms) => {
    expect(hotDurationMs(chat(extra))).toBe(ms);
  });

  it("nine messages at once leave the last eight hot; a history makes nothing hot", () => {
    const msgs = Array.from({ length: 9 }, (_, i) => ({ ...chat({}), id: `m${i}` }));
    const hot = nextHotList(
      [],
      { messages: [], historyEpoch: 1 },
      { messages: msgs, historyEpoch: 1 },
      0,
    );
    expect(hot.map((e) => e.id)).toEqual(msgs.slice(1).map((m) => m.id));
    const after = nextHotList(
      hot,
      { messages: msgs, historyEpoch: 1 },
      { messages: msgs.slice(5), historyEpoch: 2 },
      5,
    );
    expect(after.map((e) => e.id)).toEqual(["m5", "m6", "m7", "m8"]);
    expect(
      nextHotList(
        after,
        { messages: msgs, historyEpoch: 2 },
        { messages: null, historyEpoch: 2 },
        5,
      ),
    ).toEqual([]);
  });
});

describe("the ticker", () => {
  let store: PageStore;
  let panel: Signal<boolean>;
  let ticker: TextTicker;
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    store = new PageStore();
    panel = signal(false);
    ticker = new TextTicker(store, panel, () => Date.now());
    stop = ticker.start();
    for (const f of openSession()) store.apply(f);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const ids = () => ticker.view.value.rows.map((m) => m.id);
  const say = (id: string, content = "abcdefghijklmno") =>
    store.apply(messageNew("s1", message(id, { content })));

  it("shows a new message for its hot time, lingers 1000 ms, cools 300 ms, then is gone", () => {
    say("m1"); // 4000 ms
    expect(ticker.view.value).toMatchObject({ kind: "auto", phase: "live" });
    expect(ids()).toEqual(["m1"]);
    vi.advanceTimersByTime(3999);
    expect(ids()).toEqual(["m1"]);
    vi.advanceTimersByTime(1);
    expect(ticker.view.value.phase).toBe("linger");
    expect(ids()).toEqual(["m1"]);
    vi.advanceTimersByTime(kLingerMs);
    expect(ticker.view.value.phase).toBe("cool");
    expect(ids()).toEqual(["m1"]);
    vi.advanceTimersByTime(kCoolMs);
    expect(ticker.view.value).toMatchObject({ kind: "auto", phase: "live", rows: [] });
  });

  it("a new message ends the linger at once; a deleted lingering row vanishes", () => {
    say("m1");
    say("m2", "a".repeat(60)); // 7000 ms
    vi.advanceTimersByTime(4000);
    expect(ids()).toEqual(["m2"]);
    vi.advanceTimersByTime(3000);
    expect(ticker.view.value.phase).toBe("linger");
    expect(ids()).toEqual(["m2"]);
    store.apply({ t: "message.delete", sessionId: "s1", messageId: "m2" });
    expect(ids()).toEqual([]);
    say("m3");
    expect(ticker.view.value).toMatchObject({ kind: "auto", phase: "live" });
    expect(ids()).toEqual(["m3"]);
    // The cancelled linger timers do not disturb the new row.
    vi.advanceTimersByTime(kLingerMs + kCoolMs);
    expect(ids()).toEqual(["m3"]);
  });

  it("a history after a reconnect shows nothing passively", () => {
    store.apply(history("s1", [message("h1"), message("h2")]));
    expect(ticker.view.value.rows).toEqual([]);
    expect(ticker.hot.value).toEqual([]);
  });

  it("always shows the last eight; privacy mode and mode off show nothing; the panel shows all", () => {
    for (let i = 0; i < 10; i++) say(`m${i}`);
    store.apply({ t: "settings", settings: { text: { mode: "always" } } });
    expect(ticker.view.value.kind).toBe("always");
    expect(ids()).toEqual(["m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"]);
    vi.advanceTimersByTime(60_000);
    expect(ids()).toHaveLength(8);
    panel.value = true;
    expect(ticker.view.value.kind).toBe("panel");
    expect(ids()).toHaveLength(10);
    panel.value = false;
    store.apply({ t: "settings", settings: { text: { mode: "always" }, privacyMode: true } });
    expect(ticker.view.value).toMatchObject({ kind: "off", rows: [] });
    store.apply({ t: "settings", settings: { text: { mode: "off" } } });
    expect(ticker.view.value).toMatchObject({ kind: "off", rows: [] });
  });

  it("closing the panel does not linger the panel's rows", () => {
    say("m1");
    vi.advanceTimersByTime(5000);
    panel.value = true;
    expect(ticker.view.value.kind).toBe("panel");
    panel.value = false;
    expect(ticker.view.value).toMatchObject({ kind: "auto", rows: [], phase: "live" });
  });
});
