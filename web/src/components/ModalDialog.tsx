import { cloneElement, useEffect, useRef, useState, type ReactElement, type RefObject } from "react";
import { FocusTrap } from "focus-trap-react";

// The test document (jsdom) lays nothing out: there every element counts as shown.
const DISPLAY_CHECK = typeof navigator !== "undefined" && /jsdom/i.test(navigator.userAgent) ? "none" : "full";

/**
 * A modal dialog's keyboard: the focus moves into it, Tab and Shift+Tab stay inside, Escape calls
 * `onEscape` (none while the dialog runs work it must not leave), and when it goes the focus
 * returns to what opened it, or to `returnFocus` when that is gone (a menu item that closed with
 * its menu). `child` is the dialog's one outer element.
 *
 * `companions`: elements outside the dialog that stay reachable with Tab, before it (the gate's
 * language button beside its wizards).
 * `lenient`: for a dialog over one part of the window only, a click elsewhere releases the trap.
 */
export function ModalDialog({
  children,
  onEscape,
  returnFocus,
  companions,
  lenient = false,
}: {
  children: ReactElement;
  onEscape?: (() => void) | null;
  returnFocus?: RefObject<HTMLElement | null>;
  companions?: RefObject<HTMLElement | null>[];
  lenient?: boolean;
}) {
  // The trap reads its options once, when it is made: what changes later is read through refs.
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;
  const returnRef = useRef(returnFocus);
  returnRef.current = returnFocus;
  const own = useRef<HTMLElement | null>(null);
  const [containers, setContainers] = useState<HTMLElement[] | undefined>(undefined);
  useEffect(() => {
    const extra = (companions ?? []).map((c) => c.current).filter((e): e is HTMLElement => !!e);
    if (extra.length && own.current) setContainers([...extra, own.current]);
    // The companions are fixed for the life of the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <FocusTrap
      containerElements={containers}
      focusTrapOptions={{
        escapeDeactivates: (e) => {
          // A key that something inside took (a list that closes) is not the dialog's.
          if (e.defaultPrevented) return false;
          // The key is the dialog's even when it does nothing now: the menus and drawers
          // under it must not take it either.
          e.preventDefault();
          escapeRef.current?.();
          // The trap ends when the dialog unmounts, returning the focus then.
          return false;
        },
        allowOutsideClick: true,
        clickOutsideDeactivates: lenient,
        returnFocusOnDeactivate: true,
        setReturnFocus: (before) => {
          const gone = !(before instanceof HTMLElement) || !before.isConnected || before === document.body;
          return (gone && returnRef.current?.current) || (before as HTMLElement);
        },
        fallbackFocus: () => [...document.querySelectorAll<HTMLElement>("[role=dialog]")].pop() ?? document.body,
        tabbableOptions: { displayCheck: DISPLAY_CHECK },
      }}
    >
      {cloneElement(children, { ref: own })}
    </FocusTrap>
  );
}
