import type { ReactNode } from "react";
import { useSecretValue } from "../components/PassphraseField";

/**
 * A seed phrase to write down, as both wizards show it: a titled box with its buttons and the
 * numbered words, hidden until shown (each word masked, or the list blurred).
 */
export function SeedBox({
  title,
  actions,
  words,
  shown,
  hidden,
  testId,
  children,
}: {
  title: string;
  actions: ReactNode;
  words: string[];
  shown: boolean;
  hidden: "mask" | "blur";
  testId: string;
  /** Below the words, inside the box. */
  children?: ReactNode;
}) {
  const blurred = hidden === "blur" && !shown;
  return (
    <div className="seed-box">
      <div className="seed-box-head">
        <strong>{title}</strong>
        <div className="seed-actions">{actions}</div>
      </div>
      <ol className={blurred ? "seed-words blurred" : "seed-words"} data-testid={testId}>
        {words.map((w, i) => (
          <li key={i}>
            <span className="muted">{i + 1}.</span> <span className="seed-word">{shown || hidden === "blur" ? w : "••••••••"}</span>
          </li>
        ))}
      </ol>
      {children}
    </div>
  );
}

/** The text area a seed phrase to restore is typed or pasted into, with its label. */
export function SeedPhraseInput({
  id,
  label,
  tip,
  rows,
  value,
  placeholder,
  className,
  onChange,
}: {
  id: string;
  label: string;
  tip: string;
  rows: number;
  value: string;
  placeholder: string;
  className?: string;
  onChange: (value: string) => void;
}) {
  const ref = useSecretValue<HTMLTextAreaElement>(value);
  return (
    <>
      <label htmlFor={id} title={tip}>
        {label}
      </label>
      <textarea id={id} rows={rows} ref={ref} placeholder={placeholder} className={className} onChange={(e) => onChange(e.target.value)} />
    </>
  );
}
