import { PassphraseField, type PassphraseFieldProps } from "../components/PassphraseField";

export type LabelledPassphraseProps = PassphraseFieldProps & { id: string; label: string; tip: string };

/** A labelled passphrase field of a wizard's form. */
export function LabelledPassphrase({ label, tip, ...field }: LabelledPassphraseProps) {
  return (
    <div className="field">
      <label htmlFor={field.id} title={tip}>
        {label}
      </label>
      <PassphraseField autoComplete="new-password" {...field} />
    </div>
  );
}

/** A new passphrase and its confirmation, as both wizards ask for them (each with its own texts). */
export function PassphrasePair({ passphrase, confirm }: { passphrase: LabelledPassphraseProps; confirm: LabelledPassphraseProps }) {
  return (
    <>
      <LabelledPassphrase {...passphrase} />
      <LabelledPassphrase {...confirm} />
    </>
  );
}
