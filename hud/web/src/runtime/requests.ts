// The table of pending requests. A request frame gets a fresh reqId and
// waits for tirnApp's "ack"; it can also end by time-out, by a failed send
// ("ipc") or because the connection started over ("disconnected").

import { errorText } from "../bridge";
import { isObject } from "../store/normalize";
import { host as documentHost, type HudHost } from "./host";

export type RequestResult = { ok: true } | { ok: false; code: string; message: string | null };

export const kRequestTimeoutMs = 10_000;
/** Sends with attachments wait for tirnApp to finish the upload. */
export const kSendWithAttachmentsTimeoutMs = 60_000;

const kReqIdPattern = /^[A-Za-z0-9_-]{1,64}$/;

/** An outbound frame: its type and its members. */
export type OutFrame = { t: string } & Record<string, unknown>;

/** A random UUID in its 36-character text form. */
export function randomId(): string {
  const c = globalThis.crypto;
  // randomUUID needs a secure context, which a custom scheme may not be.
  if (typeof c.randomUUID === "function" && globalThis.isSecureContext !== false) {
    try {
      return c.randomUUID();
    } catch {
      // fall through to the manual form
    }
  }
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function typeName(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

interface Pending {
  resolve: (result: RequestResult) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class RequestTable {
  private readonly pending = new Map<string, Pending>();

  constructor(private readonly host: Pick<HudHost, "ipcSend"> = documentHost) {}

  get size(): number {
    return this.pending.size;
  }

  /** Sends a request frame and resolves when it is settled; never rejects. */
  request(frame: OutFrame, timeoutMs = kRequestTimeoutMs): Promise<RequestResult> {
    const reqId = randomId();
    return new Promise<RequestResult>((resolve) => {
      const timer = setTimeout(
        () => this.settle(reqId, { ok: false, code: "timeout", message: null }),
        timeoutMs,
      );
      this.pending.set(reqId, { resolve, timer });
      let sent: Promise<unknown>;
      try {
        sent = this.host.ipcSend({ ...frame, reqId });
      } catch (reason) {
        sent = Promise.reject(reason);
      }
      sent.catch((reason) =>
        this.settle(reqId, { ok: false, code: "ipc", message: errorText(reason) }),
      );
    });
  }

  /** Sends a frame that expects no answer; a failure is only logged. */
  notify(frame: OutFrame): void {
    let sent: Promise<unknown>;
    try {
      sent = this.host.ipcSend(frame);
    } catch (reason) {
      sent = Promise.reject(reason);
    }
    sent.catch((reason) => console.warn(`[hud] could not send ${frame.t}:`, errorText(reason)));
  }

  /** Settles the request an "ack" frame names. */
  handleAck(frame: Record<string, unknown>): void {
    const reqId = frame.reqId;
    if (typeof reqId !== "string" || !kReqIdPattern.test(reqId)) {
      const what =
        typeof reqId === "string" ? `a ${reqId.length}-character string` : typeName(reqId);
      console.warn(`[hud] dropped an ack: its reqId does not match PROTOCOL §2 (${what})`);
      return;
    }
    if (frame.ok === true) {
      this.settle(reqId, { ok: true });
      return;
    }
    const error = isObject(frame.error) ? frame.error : {};
    this.settle(reqId, {
      ok: false,
      code: typeof error.code === "string" ? error.code : "internal",
      message: typeof error.message === "string" ? error.message : null,
    });
  }

  /** Ends every pending request with the same code. */
  failAll(code: string): void {
    const all = [...this.pending.keys()];
    for (const reqId of all) this.settle(reqId, { ok: false, code, message: null });
  }

  private settle(reqId: string, result: RequestResult): void {
    const entry = this.pending.get(reqId);
    if (!entry) return;
    clearTimeout(entry.timer);
    this.pending.delete(reqId);
    entry.resolve(result);
  }
}

/** The document's request table. */
export const requests = new RequestTable();
