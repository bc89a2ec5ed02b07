// Preact hooks that join components to the runtime's models.

import { useEffect } from "preact/hooks";
import { contentGate, type ContentGate } from "./contentGate";

/**
 * Holds the content gate under `key` while `showing` is true and releases it
 * when it turns false or the component unmounts.
 */
export function useContentGate(key: string, showing: boolean, gate: ContentGate = contentGate) {
  useEffect(() => {
    if (!showing) return;
    gate.set(key, true);
    return () => gate.set(key, false);
  }, [key, showing, gate]);
}
