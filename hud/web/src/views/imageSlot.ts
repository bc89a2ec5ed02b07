// An image from the session cache takes its turn in the view's load queue:
// its source is set only once it holds a slot, and the slot is given back
// when the image has loaded or failed, or is no longer drawn.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { ReleaseSlot } from "../models/imageLoads";
import { useModels } from "./models";

export interface ImageSlot {
  /** The URL to load, or null while the image waits for its turn. */
  src: string | null;
  /** The image loaded or failed: its slot goes to the next one. */
  done: () => void;
}

export function useImageSlot(url: string | null): ImageSlot {
  const { imageLoads } = useModels();
  const [granted, setGranted] = useState<string | null>(null);
  const release = useRef<ReleaseSlot | null>(null);
  useEffect(() => {
    if (url === null) return;
    const mine = imageLoads.acquire(() => setGranted(url));
    release.current = mine;
    return () => {
      mine();
      if (release.current === mine) release.current = null;
    };
  }, [url, imageLoads]);
  const done = useCallback(() => release.current?.(), []);
  return { src: url !== null && granted === url ? url : null, done };
}
