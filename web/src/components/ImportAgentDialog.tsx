import { ModalDialog } from "./ModalDialog";
import { useEffect, useRef, useState } from "react";
import { fill, useTranslation, type Translator } from "../i18n";
import { useImportAgent, useSingleFlight } from "../lib/hooks";
import { CommandFailure } from "../lib/commands";
import { thrownText, userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { IconX } from "./Icons";

const BASE58 = /^[1-9A-HJ-NP-Za-km-z]*$/;

/** The first failing check of an address as typed, or "" when it may be sent. */
export function importCheck(text: string, t: Translator): string {
  if (!text.trim()) return t.importPubkeyRequired;
  if (text.length < 32 || text.length > 44) return t.importPubkeyBadLength;
  if (!BASE58.test(text)) return t.importPubkeyBadChars;
  return "";
}

export function ImportAgentDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  // The entered text stays for the next opening while the page is mounted.
  const [text, setText] = useState("");
  const [message, setMessage] = useState("");
  const imp = useImportAgent();
  const flight = useSingleFlight();
  const running = flight.running || imp.isPending;
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);

  if (!open) return null;

  const dismiss = () => {
    setText("");
    setMessage("");
    onClose();
  };

  const submit = async () => {
    const problem = importCheck(text, t);
    setMessage(problem);
    if (problem) return;
    await flight.run(importIt);
  };
  const importIt = async () => {
    try {
      const agent = await imp.mutateAsync(text.trim());
      toast.success(fill(t.importSuccess, { name: agent?.name ?? text.trim() }));
      onClose();
    } catch (e) {
      // The back end's own words decide "not found"; the toast shows them translated.
      const raw = e instanceof CommandFailure ? e.error.userMessage || e.error.message : thrownText(e, "");
      const shown = e instanceof CommandFailure ? userMessageText(e.error, t) : raw;
      toast.error(/non trovato/.test(raw) ? t.importNotFound : fill(t.importFailed, { text: shown }));
    }
  };

  return (
    <ModalDialog onEscape={running ? null : dismiss}>
    <div className="veil">
      <div className="card dialog import-dialog" role="dialog" aria-modal="true" aria-labelledby="import-title" tabIndex={-1} data-testid="import-dialog">
        <div className="wizard-head">
          <div className="wizard-head-text">
            <h2 id="import-title">{t.importTitle}</h2>
            <p className="muted small">{t.importSubtitle}</p>
          </div>
          <button type="button" className="icon-button" aria-label={t.close} onClick={dismiss} disabled={running}>
            <IconX />
          </button>
        </div>
        <div className="field">
          <label htmlFor="import-pubkey">{t.importPubkeyLabel}</label>
          <input
            id="import-pubkey"
            ref={field}
            className={`mono ${message ? "invalid" : ""}`}
            placeholder={t.importPubkeyPlaceholder}
            value={text}
            disabled={running}
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => {
              setText(e.target.value);
              setMessage("");
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void submit();
              }
            }}
          />
          {message && (
            <p className="error-text small" role="alert" data-testid="import-message">
              {message}
            </p>
          )}
          <p className="hint">{t.importHint}</p>
        </div>
        <div className="info-box">
          <strong>{t.importWhat}</strong>
          <p>{t.importWhat1}</p>
          <p>{t.importWhat2}</p>
          <p>{t.importWhat3}</p>
          <p>{t.importWhat4}</p>
          <p className="warn-text">{t.importLocalOnly}</p>
        </div>
        <div className="wizard-foot">
          <button type="button" className="btn" onClick={dismiss} disabled={running}>
            {t.cancel}
          </button>
          <button type="button" className="btn primary" onClick={() => void submit()} disabled={running || !text.trim()} data-testid="import-submit">
            {running ? t.importRunning : t.importSubmit}
          </button>
        </div>
      </div>
    </div>
    </ModalDialog>
  );
}
