import type { ReactNode } from "react";
import { FocusTrap } from "focus-trap-react";

// The test document (jsdom) lays nothing out: there every element counts as shown.
const DISPLAY_CHECK = typeof navigator !== "undefined" && /jsdom/i.test(navigator.userAgent) ? "none" : "full";

/**
 * A modal dialog's keyboard: the focus moves into it, Tab and Shift+Tab stay inside, Escape calls
 * `onEscape` (none while the dialog runs work it must not leave), and when it goes the focus
 * returns to what opened it. `child` is the dialog's one outer element.
 *
 * `lenient`: for a dialog over one part of the window only, a click elsewhere releases the trap.
 */
export function ModalDialog({ children, onEscape, lenient = false }: { children: ReactNode; onEscape?: (() => void) | null; lenient?: boolean }) {
  return (
    <FocusTrap
      focusTrapOptions={{
        escapeDeactivates: (e) => {
          if (onEscape) {
            e.preventDefault();
            onEscape();
          }
          // The trap ends when the dialog unmounts, returning the focus then.
          return false;
        },
        allowOutsideClick: true,
        clickOutsideDeactivates: lenient,
        returnFocusOnDeactivate: true,
        fallbackFocus: () => [...document.querySelectorAll<HTMLElement>("[role=dialog]")].pop() ?? document.body,
        tabbableOptions: { displayCheck: DISPLAY_CHECK },
      }}
    >
      {children}
    </FocusTrap>
  );
}
