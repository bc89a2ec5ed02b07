// The sticker catalogue that message bodies draw from: which sticker ids
// have an image to show and which ones were tried and cannot be shown.

import { signal, type ReadonlySignal } from "@preact/signals";
import { cacheUrl } from "../bridge";
import type { StickerEntry } from "../store/types";

export interface CatalogueEntry {
  /** Used for the full-size image and the thumbnail alike. */
  url: string;
  width: number;
  height: number;
}

export interface StickerCatalogueState {
  entries: ReadonlyMap<string, CatalogueEntry>;
  /** Ids whose resolution was attempted: drawn as the deleted-sticker image. */
  attempted: ReadonlySet<string>;
}

export function buildCatalogue(
  stickers: ReadonlyMap<string, StickerEntry>,
  failedUrls: ReadonlySet<string>,
  toUrl: (path: string | null) => string | null,
): StickerCatalogueState {
  const entries = new Map<string, CatalogueEntry>();
  const attempted = new Set<string>();
  for (const [id, sticker] of stickers) {
    const url = toUrl(sticker.path);
    const urlFailed = url !== null && failedUrls.has(url);
    if (url !== null && !urlFailed) {
      entries.set(id, { url, width: sticker.width, height: sticker.height });
    }
    if (sticker.failed !== null || urlFailed) attempted.add(id);
  }
  return { entries, attempted };
}

export class StickerCatalogue {
  private stickers: ReadonlyMap<string, StickerEntry> = new Map();
  private readonly failedUrls = new Set<string>();
  private readonly state = signal<StickerCatalogueState>({
    entries: new Map(),
    attempted: new Set(),
  });

  constructor(private readonly toUrl: (path: string | null) => string | null = cacheUrl) {}

  get value(): ReadonlySignal<StickerCatalogueState> {
    return this.state;
  }

  /** Rebuilds from the store's sticker map. */
  update(stickers: ReadonlyMap<string, StickerEntry>): void {
    this.stickers = stickers;
    this.rebuild();
  }

  /**
   * An image in a message body failed to load. When the URL is a sticker's,
   * remember it (once) and rebuild so the sticker shows as deleted.
   */
  imageFailed(url: string): void {
    if (this.failedUrls.has(url)) return;
    const isSticker = [...this.stickers.values()].some((s) => this.toUrl(s.path) === url);
    if (!isSticker) return;
    this.failedUrls.add(url);
    this.rebuild();
  }

  private rebuild(): void {
    this.state.value = buildCatalogue(this.stickers, this.failedUrls, this.toUrl);
  }
}

/** The document's sticker catalogue. */
export const stickerCatalogue = new StickerCatalogue();
