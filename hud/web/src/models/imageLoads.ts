// Session-cache images load a few at a time. The host reads them on a small
// bounded pool and answers 503 to a request beyond its bound, which an <img>
// cannot tell from a missing file: a reload with a large roster (or a chat
// log full of attachments) asked for hundreds at once and drew letters for
// pictures that exist. Waiting here keeps every request within the host's
// bound, so the bound stays a guard against abuse and never hits the page.

/** Loads in flight at once: well below the host's 2 readers + 64 waiting. */
export const kImageLoadsAtOnce = 8;

/** Answers the release of a slot; calling it again does nothing. */
export type ReleaseSlot = () => void;

export class ImageLoadQueue {
  private running = 0;
  private readonly waiting: { start: () => void }[] = [];

  constructor(private readonly limit = kImageLoadsAtOnce) {}

  /** Loads holding a slot now. */
  get inFlight(): number {
    return this.running;
  }

  /**
   * Runs `start` when a slot is free (at once when one is). Release the slot
   * when the image has loaded or failed, or when it is no longer wanted.
   */
  acquire(start: () => void): ReleaseSlot {
    const ticket = { start };
    let holding = false;
    let done = false;
    const grant = () => {
      holding = true;
      this.running++;
      start();
    };
    if (this.running < this.limit) grant();
    else {
      ticket.start = grant;
      this.waiting.push(ticket);
    }
    return () => {
      if (done) return;
      done = true;
      if (!holding) {
        const at = this.waiting.indexOf(ticket);
        if (at >= 0) this.waiting.splice(at, 1);
        return;
      }
      this.running--;
      this.next();
    };
  }

  private next(): void {
    while (this.running < this.limit && this.waiting.length > 0) {
      this.waiting.shift()!.start();
    }
  }
}
