import { useEffect, useLayoutEffect, useRef, type FocusEvent as ReactFocusEvent, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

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

/** Where the arrows (round), Home and End move in a list of `count` items; null for other keys. */
export function listMove(key: string, index: number, count: number): number | null {
  const last = count - 1;
  switch (key) {
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowUp":
      return (index + last) % count;
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return null;
  }
}

/**
 * The keyboard of a popup list of buttons (the language list, the account menu), the same as the
 * header's listbox (DotSelect): ArrowDown or ArrowUp on the opener opens it; while it is open the
 * focus is on its current item (the selected one, else the first), the arrows move it round,
 * Home and End go to the ends, Escape closes it with the focus back on the opener, and the list
 * closes once the focus leaves it. Enter and Space press the item, as on any button.
 */
export function useMenuKeys(
  open: boolean,
  setOpen: (open: boolean) => void,
  opener: RefObject<HTMLElement | null>,
  menu: RefObject<HTMLElement | null>,
) {
  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>("button:not(:disabled)") ?? [])];
  useEffect(() => {
    if (!open) return;
    const all = items();
    (all.find((b) => b.getAttribute("aria-selected") === "true") ?? all[0])?.focus();
  }, [open]);
  const onOpenerKeyDown = (e: ReactKeyboardEvent) => {
    if (!open && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      setOpen(true);
    }
  };
  const onMenuKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      // The list's key: a dialog or wizard around it stays.
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      opener.current?.focus();
      return;
    }
    const all = items();
    const to = listMove(e.key, all.indexOf(document.activeElement as HTMLElement), all.length);
    if (to === null || all.length === 0) return;
    e.preventDefault();
    all[to].focus();
  };
  const onMenuBlur = (e: ReactFocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (next && !menu.current?.contains(next) && !opener.current?.contains(next)) setOpen(false);
  };
  return { onOpenerKeyDown, onMenuKeyDown, onMenuBlur };
}
