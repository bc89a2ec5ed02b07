// Text lookup in the page's two locales. The chosen locale survives reloads
// in local storage under "tirn-lang"; tirnApp's "locale" frame switches it.

import { computed, signal } from "@preact/signals";
import type { Locale } from "../store/types";
import { en, zhTW, type TextKey } from "./catalogue";

export const kLangStorageKey = "tirn-lang";

const catalogues: Record<Locale, Record<string, string>> = { en, "zh-TW": zhTW };

function isLocale(value: unknown): value is Locale {
  return value === "en" || value === "zh-TW";
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    // Reading localStorage throws where storage is blocked.
    return null;
  }
}

export function storedLocale(): Locale {
  try {
    const value = storage()?.getItem(kLangStorageKey);
    return isLocale(value) ? value : "en";
  } catch {
    return "en";
  }
}

/** The catalogue's current locale. Views read it through `t`. */
export const currentLocale = signal<Locale>(storedLocale());

/** Follows the store's locale: switches and remembers it when it differs. */
export function followLocale(locale: Locale | null): void {
  if (locale === null || locale === currentLocale.peek()) return;
  currentLocale.value = locale;
  try {
    storage()?.setItem(kLangStorageKey, locale);
  } catch {
    // Not remembering the locale only costs the next load its first guess.
  }
}

export type TextParams = Record<string, string | number>;

/** Replaces "{name}" placeholders; one without a parameter stays as written. */
export function fillPlaceholders(text: string, params?: TextParams): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/** Looks a text up in the current locale; a missing key shows the key. */
export function t(key: TextKey | string, params?: TextParams): string {
  const text = catalogues[currentLocale.value][key];
  return fillPlaceholders(text ?? key, params);
}

export type Translate = (key: TextKey | string, params?: TextParams) => string;

/** A signal of the lookup function, for components that re-render on a switch. */
export const translator = computed((): Translate => {
  const locale = currentLocale.value;
  return (key: TextKey | string, params?: TextParams) =>
    fillPlaceholders(catalogues[locale][key] ?? key, params);
});
