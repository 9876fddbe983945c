import { useEffect } from "react";

const PAGE_SHOWN_MARK = "dravik:page-shown";

/**
 * Marks the frame that first shows a page's own content (read by the page-switch benchmark, which
 * clears the marks before an in-document switch); `key` names the route shown.
 */
export function usePageShownMark(key?: string) {
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      if (performance.getEntriesByName(PAGE_SHOWN_MARK).length === 0) performance.mark(PAGE_SHOWN_MARK);
    });
    return () => cancelAnimationFrame(id);
  }, [key]);
}
