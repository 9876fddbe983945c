import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "../i18n";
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

/** How long the typing must rest before a card that came meanwhile takes the focus. */
export const TYPING_PAUSE_MS = 1_200;

/** The last key typed into a text field of the page, as the panel saw it go by. */
export interface LastTyped {
  at: number;
  field: HTMLElement | null;
}

export function isTextField(e: EventTarget | null): e is HTMLElement {
  if (!(e instanceof HTMLElement)) return false;
  if (e instanceof HTMLTextAreaElement) return !e.readOnly && !e.disabled;
  if (e instanceof HTMLInputElement) return !e.readOnly && !e.disabled && !/^(button|checkbox|radio|submit|reset|file|image|range|color)$/.test(e.type);
  return e.isContentEditable;
}

/** A key that writes into a text field: it goes back there from a card it was not meant for. */
function writes(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  return e.key.length === 1 || e.key === "Backspace" || e.key === "Delete" || e.key === "Enter";
}

/**
 * The first pending confirmation. Mounted afresh (keyed by its id) for each one. It counts down
 * to `deadline`, the moment the assistant stops waiting for it, so both end together; then it
 * calls `expire` once. It is announced as soon as it appears; it takes the focus (on the card
 * itself, never on a button) at once, or, while the user is typing into a field, once the typing
 * rests, so that no key typed for the field is lost to it or can press one of its buttons. A key
 * that writes, typed on the card itself, goes back to the field. `focusBefore` keeps where the
 * focus was before the first of a row of cards, for the panel to give it back when none is left.
 */
export function ConfirmationCard({
  confirmation,
  deadline,
  busy,
  answer,
  expire,
  focusBefore,
  lastTyped,
}: {
  focusBefore: { current: { element: Element | null } | null };
  lastTyped: { current: LastTyped };
  confirmation: ToolConfirmationEvent;
  deadline: number;
  busy: boolean;
  answer: (confirmed: boolean) => void;
  expire: () => void;
}) {
  const { t } = useTranslation();
  const [left, setLeft] = useState(() => secondsUntil(deadline));
  const expireRef = useRef(expire);
  expireRef.current = expire;
  useEffect(() => {
    const timer = setInterval(() => setLeft(secondsUntil(deadline)), 250);
    return () => clearInterval(timer);
  }, [deadline]);
  const card = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const take = useRef(() => {});
  take.current = () => {
    timer.current = null;
    const active = document.activeElement;
    const el = card.current;
    if (!el || (active && el.contains(active))) return;
    const rest = lastTyped.current.at + TYPING_PAUSE_MS - performance.now();
    if (isTextField(active) && lastTyped.current.field === active && rest > 0) {
      timer.current = setTimeout(() => take.current(), rest);
      return;
    }
    el.focus();
  };
  useEffect(() => {
    if (focusBefore.current === null) focusBefore.current = { element: document.activeElement };
    take.current();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, [focusBefore]);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target instanceof HTMLButtonElement || !writes(e)) return;
    const before = focusBefore.current?.element ?? null;
    const field = isTextField(before) && before.isConnected ? before : document.querySelector<HTMLElement>('[data-testid="chat-input"]');
    if (!field) return;
    // Moved during the key's own press, the focus takes the character it types; the card comes
    // back once the typing rests again.
    field.focus();
    // Enter alone in the input sends, which it cannot do from here: it brings the focus back, no line break.
    if (e.key === "Enter" && !e.shiftKey) e.preventDefault();
    lastTyped.current = { at: performance.now(), field };
    if (timer.current === null) timer.current = setTimeout(() => take.current(), TYPING_PAUSE_MS);
  };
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
      onKeyDown={onKeyDown}
      data-testid="tool-confirmation"
    >
      <div className="chat-confirm-announce" role="alert" data-testid="confirm-announce">
        {`${t("chat.confirmationAsked")} ${confirmation.tool}`}
      </div>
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
