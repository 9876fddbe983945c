import { useEffect } from "react";

const PAGE_SHOWN_MARK = "dravik:page-shown";
const GATE_SHOWN_MARK = "dravik:gate-shown";

/**
 * Marks the frame that first shows a screen (read by the benchmarks, which clear a mark to time
 * the next time): the end of the frame after the component first commits, or after `key`
 * changes. A message posted from the frame's callback is taken up once the frame's style, layout
 * and painting are done.
 */
function useShownMark(name: string, key?: string) {
  useEffect(() => {
    let after: MessageChannel | null = null;
    const id = requestAnimationFrame(() => {
      after = new MessageChannel();
      after.port1.onmessage = () => {
        if (performance.getEntriesByName(name).length === 0) performance.mark(name);
        after?.port1.close();
      };
      after.port2.postMessage(null);
    });
    return () => {
      cancelAnimationFrame(id);
      after?.port1.close();
    };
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
