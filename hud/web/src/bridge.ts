// The page's only way to the host. The window shell injects `window.tirnHost`
// before any page script runs; everything here is a thin, typed wrapper
// around it so that the rest of the page never touches the global. Only the
// command and event names of the protocol module get through.

import type { CommandAnswer, CommandArgs, CommandName, EventName, HostEvents } from "./protocol";

export type Unlisten = () => void;

export interface TirnHost {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  cacheUrl(path: string): string;
}

declare global {
  interface Window {
    tirnHost?: TirnHost;
  }
}

const kNoHost = "the tirnHost bridge is not available";

function host(): TirnHost | undefined {
  return typeof window === "undefined" ? undefined : window.tirnHost;
}

/** Turns whatever the host rejected with into the error text callers see. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/**
 * Runs a host command. Resolves with its JSON answer (null for commands that
 * answer nothing); rejects with the host's error text as a string.
 */
export async function invoke<C extends CommandName>(
  command: C,
  ...args: CommandArgs<C> extends Record<string, never> ? [] : [CommandArgs<C>]
): Promise<CommandAnswer<C>> {
  const h = host();
  if (!h) throw kNoHost;
  try {
    return (await h.invoke(command, args[0] ?? {})) as CommandAnswer<C>;
  } catch (reason) {
    throw errorText(reason);
  }
}

/**
 * Subscribes to a host event. The handler sees events in the order the host
 * emitted them; the promise resolves to the unlisten function.
 */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: HostEvents[E] | unknown) => void,
): Promise<Unlisten> {
  const h = host();
  if (!h) throw kNoHost;
  try {
    return await h.listen(event, handler as (payload: unknown) => void);
  } catch (reason) {
    throw errorText(reason);
  }
}

/** A local path in the session cache as a "hudcache" URL; null for no path. */
export function cacheUrl(path: string | null | undefined): string | null {
  if (typeof path !== "string" || path === "") return null;
  const h = host();
  if (!h) return null;
  const url = h.cacheUrl(path);
  return typeof url === "string" && url !== "" ? url : null;
}
