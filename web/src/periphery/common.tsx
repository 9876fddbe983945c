import { useEffect, useState, type ReactNode } from "react";
import type { CommandError } from "../lib/commands";
import { useTranslation } from "../i18n";
import { userMessageText } from "../lib/errors";

/** A command that the back end of this version does not provide ("Command x not found"). */
export function isMissingCommand(error: unknown): boolean {
  const message = (error as Partial<CommandError> | null)?.message;
  return typeof message === "string" && /^Command \S+ not found$/.test(message);
}

/** The failure's userMessage as the user reads it, or `fallback` when it has none. */
export function failureText(error: CommandError, t: ReturnType<typeof useTranslation>["t"], fallback: string): string {
  return error.userMessage ? userMessageText(error, t) : fallback;
}

/** Says plainly that a page's actions have no service behind them in this version. */
export function NoBackendNote({ show }: { show: boolean }) {
  const { t } = useTranslation();
  if (!show) return null;
  return (
    <div className="note-amber periphery-note" role="note" data-testid="no-backend-note">
      <p>{t.featureNoBackend}</p>
    </div>
  );
}

/** The little label that marks what the page only simulates. */
export function SimulationBadge() {
  const { t } = useTranslation();
  return (
    <span className="badge badge-amber" data-testid="simulation-badge" title={t.simulationHint}>
      {t.simulationLabel}
    </span>
  );
}

export function Spinner({ children }: { children?: ReactNode }) {
  return (
    <div className="periphery-loading">
      <span className="spinner small-spinner" aria-hidden="true" />
      {children}
    </div>
  );
}

/** Lamports as SOL with a fixed number of decimals and " SOL". */
export function lamportsText(lamports: number, decimals: number): string {
  return `${(Number(lamports || 0) / 1e9).toFixed(decimals)} SOL`;
}

/** A time as the Italian reader writes it (day/month/year, hours:minutes:seconds). */
export function italianDateTime(value: string | number | Date): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? String(value) : d.toLocaleString("it-IT");
}

export function italianTime(value: string | number | Date): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? String(value) : d.toLocaleTimeString("it-IT");
}

/** A counter card: title, a large figure, a note. */
export function Tile({ title, value, note, tone, testId }: { title: string; value: string; note?: string; tone?: string; testId?: string }) {
  return (
    <div className="card counter" data-testid={testId}>
      <div className="muted small">{title}</div>
      <div className={`counter-value ${tone ?? ""}`}>{value}</div>
      {note && <div className="muted small">{note}</div>}
    </div>
  );
}

const windowShown = (): boolean => document.visibilityState === "visible";
const windowActive = (): boolean => windowShown() && document.hasFocus();

function useWindowState(read: () => boolean): boolean {
  const [value, setValue] = useState(read);
  useEffect(() => {
    const update = () => setValue(read());
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    document.addEventListener("visibilitychange", update);
    update();
    return () => {
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
      document.removeEventListener("visibilitychange", update);
    };
  }, [read]);
  return value;
}

/** Whether the window is shown: what a user may watch beside another window moves while it is. */
export function useWindowShown(): boolean {
  return useWindowState(windowShown);
}

/** Whether the window is shown and has the focus: mere decoration moves only then. */
export function useWindowActive(): boolean {
  return useWindowState(windowActive);
}
