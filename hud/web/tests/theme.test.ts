import { beforeEach, describe, expect, it } from "vitest";
import { ThemeApplier, isSafeThemeVar } from "../src/runtime/theme";

describe("theme variables that must not be applied", () => {
  it.each([
    ["--tirn-font-body", "Comic Sans MS", "reserved font token"],
    ["--tirn-font-mono", "monospace", "reserved font token"],
    ["tirn-primary", "#fff", "not a custom property"],
    ["--", "#fff", "empty name"],
    [`--${"a".repeat(129)}`, "#fff", "name too long"],
    ["--tirn primary", "#fff", "space in name"],
    ["--tirn-primary", "url(https://example.invalid/x.png)", "url("],
    ["--tirn-primary", "URL (x)", "URL with space"],
    ["--tirn-bg", "image-set('a.png' 1x)", "image-set("],
    ["--tirn-bg", "-webkit-image-set('a.png' 1x)", "-webkit-image-set("],
    ["--tirn-bg", "image('a.png')", "image("],
    ["--tirn-bg", "cross-fade(a, b)", "cross-fade("],
    ["--tirn-bg", "element(#id)", "element("],
    ["--tirn-bg", "paint(worklet)", "paint("],
    ["--tirn-bg", "src('x')", "src("],
    ["--tirn-primary", "red; background: blue", "semicolon"],
    ["--tirn-primary", "red } body { color: red", "brace"],
    ["--tirn-primary", "\\75 rl(x)", "backslash escape"],
    ["--tirn-primary", "<svg>", "angle bracket"],
    ["--tirn-primary", "@import", "at sign"],
    ["--tirn-primary", "red\nblue", "control character"],
    ["--tirn-primary", "red\u007f", "DEL"],
    ["--tirn-primary", "a".repeat(1025), "value too long"],
  ])("%s: %s (%s)", (name, value) => {
    expect(isSafeThemeVar(name, value)).toBe(false);
  });

  it.each([
    ["--tirn-primary", "#1e1f22"],
    ["--tirn-accent", "rgb(88 101 242 / 0.9)"],
    ["--tirn_custom-1", "color-mix(in srgb, var(--tirn-primary) 40%, transparent)"],
    ["--tirn-shadow", "0 1px 2px hsl(0deg 0% 0% / 0.5)"],
    [`--${"a".repeat(128)}`, "a".repeat(1024)],
  ])("%s: %s is applied", (name, value) => {
    expect(isSafeThemeVar(name, value)).toBe(true);
  });
});

describe("applying a theme to the root", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
  });

  it("sets safe variables, mode and colour scheme; a later theme removes what it no longer sets", () => {
    const applier = new ThemeApplier(root);
    applier.apply({
      mode: "light",
      vars: {
        "--tirn-primary": "#ffffff",
        "--tirn-accent": "#123456",
        "--tirn-font-body": "Papyrus",
        "--tirn-danger": "url(x)",
      },
    });
    expect(root.style.getPropertyValue("--tirn-primary")).toBe("#ffffff");
    expect(root.style.getPropertyValue("--tirn-accent")).toBe("#123456");
    expect(root.style.getPropertyValue("--tirn-font-body")).toBe("");
    expect(root.style.getPropertyValue("--tirn-danger")).toBe("");
    expect(root.dataset.theme).toBe("light");
    expect(root.style.colorScheme).toBe("light");

    // The accent disappears from the theme and the primary turns unsafe.
    applier.apply({ mode: "dark", vars: { "--tirn-primary": "red;x", "--tirn-success": "#0f0" } });
    expect(root.style.getPropertyValue("--tirn-accent")).toBe("");
    expect(root.style.getPropertyValue("--tirn-primary")).toBe("");
    expect(root.style.getPropertyValue("--tirn-success")).toBe("#0f0");
    expect(root.dataset.theme).toBe("dark");
  });

  it("no theme means dark and leaves properties it never set alone", () => {
    root.style.setProperty("--page-own", "1");
    const applier = new ThemeApplier(root);
    applier.apply({ mode: "light", vars: { "--tirn-primary": "#fff" } });
    applier.apply(null);
    expect(root.dataset.theme).toBe("dark");
    expect(root.style.getPropertyValue("--tirn-primary")).toBe("");
    expect(root.style.getPropertyValue("--page-own")).toBe("1");
  });
});
