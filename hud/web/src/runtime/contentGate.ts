// The content gate: tells the host whether any part of the HUD currently
// shows something, so that it can hide the window when nothing does.

import { errorText } from "../bridge";
import { host as documentHost, type HudHost } from "./host";

export class ContentGate {
  private readonly keys = new Set<string>();
  /** The last value sent to the host; undefined when forgotten. */
  private lastSent: boolean | undefined;

  constructor(private readonly host: Pick<HudHost, "setContent"> = documentHost) {}

  get visible(): boolean {
    return this.keys.size > 0;
  }

  /** Marks a content key as showing (true) or not (false). */
  set(key: string, showing: boolean): void {
    const had = this.keys.has(key);
    if (showing === had) return;
    if (showing) this.keys.add(key);
    else this.keys.delete(key);
    this.sync();
  }

  /** Forgets the last value sent and sends the current one. */
  resend(): void {
    this.lastSent = undefined;
    this.sync();
  }

  private sync(): void {
    const visible = this.visible;
    if (visible === this.lastSent) return;
    this.lastSent = visible;
    this.host.setContent(visible).catch((reason) => {
      // Forgotten, so that the next change is sent even if it looks equal.
      this.lastSent = undefined;
      console.warn("[hud] content gate update failed:", errorText(reason));
    });
  }
}

/** The document's content gate. */
export const contentGate = new ContentGate();
