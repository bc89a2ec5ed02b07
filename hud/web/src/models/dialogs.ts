// The open dialogs, newest last, so that Escape is offered to the newest first.

export type EscapeHandler = () => boolean;

export class DialogStack {
  private readonly handlers: EscapeHandler[] = [];

  /** Registers an open dialog; answers the function that removes it. */
  open(handler: EscapeHandler): () => void {
    this.handlers.push(handler);
    return () => {
      const at = this.handlers.lastIndexOf(handler);
      if (at >= 0) this.handlers.splice(at, 1);
    };
  }

  /** Offers Escape to the dialogs, newest first; true when one took it. */
  offerEscape(): boolean {
    for (let i = this.handlers.length - 1; i >= 0; i--) if (this.handlers[i]()) return true;
    return false;
  }
}

/** Whether a keydown is a plain Escape (not part of text composition). */
export function isEscape(e: Pick<KeyboardEvent, "key" | "isComposing" | "keyCode">): boolean {
  return e.key === "Escape" && !e.isComposing && e.keyCode !== 229;
}
