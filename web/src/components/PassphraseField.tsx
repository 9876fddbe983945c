import { useState, type KeyboardEvent, type Ref } from "react";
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
  const toggle = () => {
    if (onShownChange) onShownChange(!shown);
    else setShownOwn(!shown);
  };
  const input = (
    <input
      id={id}
      ref={inputRef}
      autoFocus={autoFocus}
      type={shown ? "text" : "password"}
      value={value}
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
