import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent, type Ref } from "react";
import { useTranslation } from "../i18n";
import { IconEye, IconEyeOff } from "./Icons";

/**
 * How the field lets its text be seen: an eye with a tooltip, a word ("Mostra" / "Nascondi"),
 * or not at all.
 */
export type Reveal = "icon" | "text" | "none";

export interface PassphraseFieldProps {
  value: string;
  onChange: (value: string) => void;
  id?: string;
  placeholder?: string;
  /** "new-password" where a passphrase is chosen, "current-password" where one is asked for. */
  autoComplete?: "new-password" | "current-password";
  autoFocus?: boolean;
  className?: string;
  ariaLabel?: string;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  inputRef?: Ref<HTMLInputElement>;
  reveal?: Reveal;
  /** Given by a form that keeps the shown state itself (across its steps); else the field keeps it. */
  shown?: boolean;
  onShownChange?: (shown: boolean) => void;
}

function assignRef<E>(ref: Ref<E> | undefined, node: E | null) {
  if (typeof ref === "function") ref(node);
  else if (ref) (ref as { current: E | null }).current = node;
}

/**
 * The text of a secret field (a passphrase, a seed phrase) kept in the element's value property
 * alone. A controlled field would have React write each typed character into the markup too (the
 * value attribute of an input, the text content of a text area), where anything that reads the
 * document finds it. Give the returned ref to a field that has no value prop; its onChange still
 * reports what is typed.
 */
export function useSecretValue<E extends HTMLInputElement | HTMLTextAreaElement>(value: string, outer?: Ref<E>) {
  const node = useRef<E | null>(null);
  const latest = useRef(value);
  latest.current = value;
  useLayoutEffect(() => {
    const el = node.current;
    if (el && el.value !== value) el.value = value;
  }, [value]);
  return useCallback(
    (el: E | null) => {
      node.current = el;
      if (el && el.value !== latest.current) el.value = latest.current;
      assignRef(outer, el);
    },
    [outer],
  );
}

/** A passphrase input, hidden until its reveal button shows it. */
export function PassphraseField({
  value,
  onChange,
  id,
  placeholder,
  autoComplete,
  autoFocus,
  className,
  ariaLabel,
  onKeyDown,
  inputRef,
  reveal = "none",
  shown: shownProp,
  onShownChange,
}: PassphraseFieldProps) {
  const { t } = useTranslation();
  const [shownOwn, setShownOwn] = useState(false);
  const shown = reveal !== "none" && (shownProp ?? shownOwn);
  const ref = useSecretValue(value, inputRef);
  const toggle = () => {
    if (onShownChange) onShownChange(!shown);
    else setShownOwn(!shown);
  };
  const input = (
    <input
      id={id}
      ref={ref}
      autoFocus={autoFocus}
      type={shown ? "text" : "password"}
      placeholder={placeholder}
      aria-label={ariaLabel}
      className={className}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
      autoComplete={autoComplete}
    />
  );
  if (reveal === "none") return input;
  return (
    <div className="input-with-button">
      {input}
      {reveal === "icon" ? (
        <button type="button" className="icon-button" title={shown ? t.tooltipHidePassword : t.tooltipShowPassword} onClick={toggle}>
          {shown ? <IconEyeOff /> : <IconEye />}
        </button>
      ) : (
        <button type="button" className="text-button" onClick={toggle}>
          {shown ? t.walletguardHide : t.walletguardShow}
        </button>
      )}
    </div>
  );
}
