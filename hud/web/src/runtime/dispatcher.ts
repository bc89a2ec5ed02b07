// Routes each delivered frame: acks settle requests, "cmd" frames act on the
// document, everything else goes to the store. A new connection or a lost
// one ends the pending requests before the store hears of it.

import { isObject } from "../store/normalize";
import type { PageStore } from "../store/store";
import type { RequestTable } from "./requests";

export interface DispatcherDeps {
  store: PageStore;
  requests: RequestTable;
  /** Reloads the document ("cmd" "reload"). */
  reload: () => void;
}

export type Dispatch = (frame: unknown) => void;

export function createDispatcher({ store, requests, reload }: DispatcherDeps): Dispatch {
  return (frame) => {
    if (!isObject(frame) || typeof frame.t !== "string") return;
    switch (frame.t) {
      case "ack":
        requests.handleAck(frame);
        return;
      case "cmd":
        if (frame.cmd === "reload") reload();
        return;
      case "hello":
      case "hud.disconnected":
        requests.failAll("disconnected");
        store.apply(frame);
        return;
      default:
        store.apply(frame);
    }
  };
}

/**
 * The intake reset: the page lost frames, so it forgets the connection and
 * every request waiting on it.
 */
export function createIntakeReset(store: PageStore, requests: RequestTable): () => void {
  return () => {
    requests.failAll("disconnected");
    store.resetDisconnected();
  };
}
