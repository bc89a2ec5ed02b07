// Applies tirnApp's theme to the document root. Theme values come from
// outside the page, so only plain custom properties with inert values are
// set: nothing that could load a resource, break out of the declaration or
// override the page's own font tokens.

import type { Theme } from "../store/types";

const kNamePattern = /^--[A-Za-z0-9_-]{1,128}$/;
const kReservedPrefix = "--tirn-font-";
const kMaxValueLength = 1024;
// Characters that end or escape a declaration, and functions that fetch or
// paint resources.
const kForbiddenValue =
  /[\\;{}<@]|(?:url|image|image-set|-webkit-image-set|src|element|cross-fade|paint)\s*\(/i;

function hasControlCharacter(value: string): boolean {
  for (let i = 0; i < value.length; i++) {
    const code = value.charCodeAt(i);
    if (code < 32 || code === 127) return true;
  }
  return false;
}

/** Whether a theme variable may be set on the document root. */
export function isSafeThemeVar(name: string, value: string): boolean {
  if (!kNamePattern.test(name) || name.startsWith(kReservedPrefix)) return false;
  if (value.length > kMaxValueLength || hasControlCharacter(value)) return false;
  return !kForbiddenValue.test(value);
}

/**
 * Keeps the custom properties of the last application so that the next one
 * can remove those it no longer sets.
 */
export class ThemeApplier {
  private applied = new Set<string>();

  constructor(private readonly root: HTMLElement) {}

  apply(theme: Theme | null): void {
    const next = new Set<string>();
    for (const [name, value] of Object.entries(theme?.vars ?? {})) {
      if (!isSafeThemeVar(name, value)) continue;
      this.root.style.setProperty(name, value);
      next.add(name);
    }
    for (const name of this.applied) {
      if (!next.has(name)) this.root.style.removeProperty(name);
    }
    this.applied = next;
    const mode = theme?.mode ?? "dark";
    this.root.style.colorScheme = mode;
    this.root.dataset.theme = mode;
  }
}
