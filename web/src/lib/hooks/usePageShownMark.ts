import { useEffect } from "react";

const PAGE_SHOWN_MARK = "dravik:page-shown";
const GATE_SHOWN_MARK = "dravik:gate-shown";

/**
 * Marks the frame that first shows a screen (read by the benchmarks, which clear a mark to time
 * the next time): the frame after the component first commits, or after `key` changes.
 */
function useShownMark(name: string, key?: string) {
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      if (performance.getEntriesByName(name).length === 0) performance.mark(name);
    });
    return () => cancelAnimationFrame(id);
  }, [name, key]);
}

/** The frame that first shows a page's own content; `key` names the route shown. */
export function usePageShownMark(key?: string) {
  useShownMark(PAGE_SHOWN_MARK, key);
}

/** The frame that first shows one of the access gate's screens (account wizard, login, keystore). */
export function useGateShownMark() {
  useShownMark(GATE_SHOWN_MARK);
}
