import { useEffect, useId, useRef, useState } from "react";
import type { ToolConfirmationEvent } from "../lib/types";
import { TOOLS, type ToolEntry } from "../lib/generated/tools";

/** The tool's row in the back end's tool table (the argument it acts on, and what the card calls it). */
function entryOf(tool: string): ToolEntry | undefined {
  return Object.prototype.hasOwnProperty.call(TOOLS, tool) ? (TOOLS as Record<string, ToolEntry>)[tool] : undefined;
}

function jsonText(value: unknown, indent?: number): string {
  try {
    return JSON.stringify(value, null, indent) ?? "null";
  } catch {
    return String(value);
  }
}

interface Target {
  label: string;
  /** Whole, as the tool will receive it; null when the call does not name one. */
  value: string | null;
}

/**
 * What the call acts on: the target the back end resolved (for the file tools the path it will
 * really open), else the path, id or key of its tool's target argument as written.
 */
export function confirmationTarget(tool: string, args: unknown, resolved?: unknown): Target | null {
  const known = entryOf(tool)?.target;
  if (!known) return null;
  if (typeof resolved === "string") return { label: known.label, value: resolved };
  const object = typeof args === "object" && args !== null && !Array.isArray(args) ? (args as Record<string, unknown>) : null;
  const raw = object && Object.prototype.hasOwnProperty.call(object, known.key) ? object[known.key] : undefined;
  if (raw === undefined) return { label: known.label, value: null };
  return { label: known.label, value: typeof raw === "string" ? raw : jsonText(raw) };
}

/** Every argument, one per line and never cut (the card's body scrolls instead). */
export function argumentsText(args: unknown): string {
  return jsonText(args, 2);
}

function secondsUntil(deadline: number): number {
  return Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
}

/**
 * The first pending confirmation. Mounted afresh (keyed by its id) for each one. It counts down
 * to `deadline`, the moment the assistant stops waiting for it, so both end together; then it
 * calls `expire` once. It takes the focus when it appears, on the card itself, so that what the
 * user was typing cannot press one of its buttons; `focusBefore` keeps where the focus was before
 * the first of a row of cards, for the panel to give it back when none is left.
 */
export function ConfirmationCard({
  confirmation,
  deadline,
  busy,
  answer,
  expire,
  focusBefore,
}: {
  focusBefore: { current: { element: Element | null } | null };
  confirmation: ToolConfirmationEvent;
  deadline: number;
  busy: boolean;
  answer: (confirmed: boolean) => void;
  expire: () => void;
}) {
  const [left, setLeft] = useState(() => secondsUntil(deadline));
  const expireRef = useRef(expire);
  expireRef.current = expire;
  useEffect(() => {
    const timer = setInterval(() => setLeft(secondsUntil(deadline)), 250);
    return () => clearInterval(timer);
  }, [deadline]);
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focusBefore.current === null) focusBefore.current = { element: document.activeElement };
    card.current?.focus();
  }, [focusBefore]);
  const described = useId();
  const expired = left === 0;
  useEffect(() => {
    if (expired) expireRef.current();
  }, [expired]);
  const target = confirmationTarget(confirmation.tool, confirmation.args, confirmation.target);
  return (
    <div
      ref={card}
      className="chat-confirm"
      role="alertdialog"
      aria-label={confirmation.tool}
      aria-describedby={described}
      tabIndex={-1}
      data-testid="tool-confirmation"
    >
      <div className="chat-confirm-head">
        <span className="chat-confirm-tool">{confirmation.tool}</span>
        <span className="badge danger">Dangerous</span>
      </div>
      {/* Every text wraps anywhere and the body scrolls: nothing is cut at the card's edge. */}
      <div className="chat-confirm-body" data-testid="confirm-body" tabIndex={0} aria-label="Call details">
        <div className="chat-confirm-desc" id={described} data-testid="confirm-description">
          {confirmation.description}
        </div>
        {target && (
          <div className="chat-confirm-target" data-testid="confirm-target">
            <span className="chat-confirm-label">{target.label}</span>
            <code>{target.value ?? "(none given)"}</code>
          </div>
        )}
        <pre className="chat-confirm-args" data-testid="confirm-args" aria-label="Arguments">
          {argumentsText(confirmation.args)}
        </pre>
      </div>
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
