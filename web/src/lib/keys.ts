import { useEffect, useLayoutEffect, useRef } from "react";

/**
 * While `open`, Escape calls `close` (popup menus and drawers), unless something inside took the
 * key. A popup that closes with the focus inside it (its buttons go with it) gives the focus back
 * to what had it when the popup opened, its opener.
 */
export function useEscapeKey(open: boolean, close: () => void) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
  useFocusBack(open);
}

/** When `open` ends with the focus nowhere (it was inside what closed), the opener gets it back. */
export function useFocusBack(open: boolean) {
  const opener = useRef<HTMLElement | null>(null);
  // Before paint, so the focus never visibly falls to the page.
  useLayoutEffect(() => {
    if (open) {
      const active = document.activeElement;
      opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
      return;
    }
    const back = opener.current;
    opener.current = null;
    const active = document.activeElement;
    if (back?.isConnected && (!active || active === document.body)) back.focus();
  }, [open]);
}
