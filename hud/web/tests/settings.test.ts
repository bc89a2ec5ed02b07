// @vitest-environment node
import { describe, expect, it } from "vitest";
import { defaultSettings, normalizeSettings } from "../src/store/settings";
import { usableBorderColor, type JsonObject } from "../src/store/normalize";

describe("settings normalization", () => {
  it("an empty object gives every default, and every default is a value it keeps", () => {
    expect(normalizeSettings({})).toEqual(defaultSettings());
    // A default outside its field's range or choices would be changed here.
    const defaults = defaultSettings() as unknown as JsonObject;
    expect(normalizeSettings(defaults)).toEqual(defaultSettings());
  });

  it("each call gives objects of its own", () => {
    const before = JSON.stringify(defaultSettings());
    const first = defaultSettings();
    first.layout.voice.dx = 99;
    first.layout.text.corner = "tr";
    first.voice.pinned = true;
    first.opacity.textBg = 0;
    first.blacklist.push("x.exe");
    expect(JSON.stringify(defaultSettings())).toBe(before);
  });

  // Each row: the input object, a path into the result, the expected value.
  it.each([
    [{ pipLimit: 2.6 }, "pipLimit", 3],
    [{ pipLimit: 2.4 }, "pipLimit", 2],
    [{ pipLimit: "4" }, "pipLimit", 2],
    [{ pipLimit: 17 }, "pipLimit", 4],
    [{ pipLimit: Number.NaN }, "pipLimit", 2],
    [{ opacity: { voiceBg: 3 } }, "opacity.voiceBg", 1],
    [{ opacity: { textFg: -1 } }, "opacity.textFg", 0],
    [{ opacity: { textBg: 0.25 } }, "opacity.textBg", 0.25],
    [{ opacity: 5 }, "opacity.voiceFg", 1],
    [{ text: { mode: "ALWAYS" } }, "text.mode", "auto"],
    [{ text: { mode: "off" } }, "text.mode", "off"],
    [{ text: { fontScale: 3 } }, "text.fontScale", 1.6],
    [{ text: { widthEm: 10 } }, "text.widthEm", 18],
    [{ text: { widthEm: 30.55 } }, "text.widthEm", 30.55],
    [{ text: { maxHeightPct: 99 } }, "text.maxHeightPct", 70],
    [{ scale: "huge" }, "scale", "medium"],
    [{ scale: "small" }, "scale", "small"],
    [
      { voice: { avatarSize: "small", pinned: "yes", showNames: false } },
      "voice",
      { pinned: false, showNames: false, avatarSize: "small" },
    ],
    [{ hotkey: "Control+Shift+KeyH" }, "hotkey", "Control+Shift+KeyH"],
    [{ hotkey: 5 }, "hotkey", "Shift+Backquote"],
    [{ enabled: false, privacyMode: true, startupHint: 0 }, "enabled", false],
    [{ privacyMode: true }, "privacyMode", true],
    [{ startupHint: 0 }, "startupHint", true],
    [{ blacklist: ["c:\\a.exe", 3, null, "d.exe"] }, "blacklist", ["c:\\a.exe", "d.exe"]],
    [{ blacklist: "c:\\a.exe" }, "blacklist", []],
    [
      { layout: { text: { corner: "center", dx: 1, dy: 2 } } },
      "layout.text",
      { corner: "bl", dx: 16, dy: 16 },
    ],
    [{ layout: { text: { dx: 1, dy: 2 } } }, "layout.text", { corner: "bl", dx: 16, dy: 16 }],
    [
      { layout: { voice: { corner: "br", dx: "5", dy: 40 } } },
      "layout.voice",
      { corner: "br", dx: 16, dy: 40 },
    ],
    [
      { layout: { voice: { corner: "tr", dx: -4, dy: 0 } } },
      "layout.voice",
      { corner: "tr", dx: -4, dy: 0 },
    ],
    [{ layout: [] }, "layout.voice", { corner: "tl", dx: 16, dy: 16 }],
  ] as [Record<string, unknown>, string, unknown][])("%j → %s", (input, path, expected) => {
    const result = path
      .split(".")
      .reduce<unknown>((v, k) => (v as Record<string, unknown>)[k], normalizeSettings(input));
    expect(result).toEqual(expected);
  });

  it("a normalized object is not shared with the defaults", () => {
    const a = normalizeSettings({});
    a.layout.voice.dx = 99;
    expect(normalizeSettings({}).layout.voice.dx).toBe(16);
  });
});

describe("user border colours", () => {
  it.each([
    ["#abc", "#abc"],
    ["#abcd", "#abcd"],
    ["#A1B2C3", "#A1B2C3"],
    ["#a1b2c3d4", "#a1b2c3d4"],
    ["#abcde", null],
    ["#a1b2c3d", null],
    ["abc", null],
    ["red", null],
    ["#abc;background:url(x)", null],
    [null, null],
  ])("%s → %s", (borderColor, expected) => {
    const user = { id: "u", name: "n", avatar: null, borderColor };
    expect(usableBorderColor(user)).toBe(expected);
  });
});
