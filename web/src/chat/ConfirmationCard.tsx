import { useEffect, useRef, useState } from "react";
import type { ToolConfirmation } from "../lib/types";

export const CONFIRMATION_SECONDS = 60;
const ARGS_PREVIEW = 140;

export function argsPreview(args: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(args) ?? "null";
  } catch {
    text = String(args);
  }
  const chars = [...text];
  return chars.length > ARGS_PREVIEW ? `${chars.slice(0, ARGS_PREVIEW).join("")}…` : text;
}

/**
 * The first pending confirmation. Mounted afresh (keyed by its id) for each one, so each counts
 * down from 60 from when it is shown; at 0 it is rejected once.
 */
export function ConfirmationCard({
  confirmation,
  busy,
  answer,
}: {
  confirmation: ToolConfirmation;
  busy: boolean;
  answer: (confirmed: boolean) => void;
}) {
  const [left, setLeft] = useState(CONFIRMATION_SECONDS);
  const answerRef = useRef(answer);
  answerRef.current = answer;
  useEffect(() => {
    const timer = setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(timer);
  }, []);
  const expired = left === 0;
  useEffect(() => {
    if (expired) answerRef.current(false);
  }, [expired]);
  return (
    <div className="chat-confirm" role="alertdialog" aria-label={confirmation.tool} data-testid="tool-confirmation">
      <div className="chat-confirm-head">
        <span className="chat-confirm-tool">{confirmation.tool}</span>
        <span className="badge danger">Dangerous</span>
      </div>
      <div className="chat-confirm-desc">{confirmation.description}</div>
      <code className="chat-confirm-args">{argsPreview(confirmation.args)}</code>
      <div className="chat-confirm-foot">
        <span className="muted small" data-testid="confirm-countdown">
          Expires in {left}s
        </span>
        <div className="chat-confirm-buttons">
          <button type="button" className="btn small-btn" disabled={busy} onClick={() => answer(false)}>
            Reject
          </button>
          <button type="button" className="btn small-btn primary" disabled={busy} onClick={() => answer(true)}>
            Confirm
          </button>
        </div>
      </div>
    </div>
  );
}
