import { ModalDialog } from "../components/ModalDialog";
import type { ReactNode, RefObject } from "react";
import { IconX } from "../components/Icons";

/**
 * A dialog over the whole window, or over the chat panel alone (one that opens by itself must
 * not cover the page the user came to); Escape and the close cross both close it.
 */
export function Overlay({
  label,
  close,
  testid,
  inPanel = false,
  returnFocus,
  children,
}: {
  label: string;
  close: () => void;
  testid: string;
  inPanel?: boolean;
  /** Where the focus goes when the dialog closes and its opener has gone (a menu's item). */
  returnFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}) {
  return (
    <ModalDialog onEscape={close} lenient={inPanel} returnFocus={returnFocus}>
    <div className={inPanel ? "chat-overlay in-panel" : "chat-overlay"} role="presentation">
      <div className="chat-dialog" role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} data-testid={testid}>
        <button type="button" className="chat-dialog-close" title="Close" aria-label="Close" onClick={close}>
          <IconX />
        </button>
        {children}
      </div>
    </div>
    </ModalDialog>
  );
}
