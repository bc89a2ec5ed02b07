// A scroll box that hides rows beyond an edge says so on itself, with
// data-above and data-below ("1" or "0"): the stylesheet fades that edge, so
// a row cut by it reads as "more this way", not as the end of the list.

import { useLayoutEffect, type MutableRef } from "preact/hooks";

export function markScrollEdges(el: HTMLElement): void {
  const above = el.scrollTop > 0.5 ? "1" : "0";
  const below = el.scrollTop + el.clientHeight < el.scrollHeight - 0.5 ? "1" : "0";
  // Only a change is written: the attributes move nothing, so marking cannot
  // feed back into the observers below.
  if (el.dataset.above !== above) el.dataset.above = above;
  if (el.dataset.below !== below) el.dataset.below = below;
}

/**
 * Keeps `ref`'s edge marks current as it scrolls, resizes (shown, hidden,
 * the panel's height) or its rows change size; `rows` is what re-renders
 * its children, so new children are watched too. Off (`scrolls` false) it
 * watches nothing: a box that never scrolls (the passive voice list, whose
 * rows change with every speaker) pays nothing for it.
 */
export function useScrollEdges(
  ref: MutableRef<HTMLElement | null>,
  rows: unknown,
  scrolls = true,
): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !scrolls) return;
    const mark = () => markScrollEdges(el);
    mark();
    el.addEventListener("scroll", mark, { passive: true });
    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(mark);
      observer.observe(el);
      for (const child of Array.from(el.children)) observer.observe(child);
    }
    return () => {
      el.removeEventListener("scroll", mark);
      observer?.disconnect();
    };
  }, [ref, rows, scrolls]);
}
