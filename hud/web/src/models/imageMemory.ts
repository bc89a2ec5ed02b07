// Image URLs that failed to load once in this document are not tried again,
// until the browser reports that it is online again.

import { signal, type ReadonlySignal } from "@preact/signals";

export class FailedImages {
  private readonly urls = signal<ReadonlySet<string>>(new Set());

  get value(): ReadonlySignal<ReadonlySet<string>> {
    return this.urls;
  }

  add(url: string): void {
    if (this.urls.peek().has(url)) return;
    this.urls.value = new Set([...this.urls.peek(), url]);
  }

  clear(): void {
    if (this.urls.peek().size > 0) this.urls.value = new Set();
  }

  /** Forgets every failure when the browser goes online; answers the stop. */
  followOnline(target: EventTarget = window): () => void {
    const onOnline = () => this.clear();
    target.addEventListener("online", onOnline);
    return () => target.removeEventListener("online", onOnline);
  }
}
