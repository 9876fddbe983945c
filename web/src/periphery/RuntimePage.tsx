import { useEffect, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "../i18n";
import { useAgentsList, useSingleFlight } from "../lib/hooks";
import { CommandFailure, runtimeCalls } from "../lib/commands";
import { toast } from "../lib/toast";
import type { AgentDescriptor } from "../lib/types";
import { NoBackendNote, Spinner, Tile, failureText, isMissingCommand, italianTime, useWindowActive, useWindowShown } from "./common";
import { IconActivity, IconWarning } from "./icons";
import "./periphery.css";

interface RuntimeStatus {
  agentPubkey: string;
  state: string;
  metrics?: { callsTotal?: number; uptimeSec?: number };
  lastHeartbeat?: string;
  errorMessage?: string;
}

interface RuntimeLogEntry {
  timestamp: string;
  level: string;
  message: string;
}

type Action = "start" | "stop" | "restart" | "kill";

// The success and failure texts of each row action.
const ACTION_TEXTS: Record<Action, { done: string; failed: string; fallback: string }> = {
  start: { done: "Runtime avviato per", failed: "Start fallito", fallback: "Errore start runtime" },
  stop: { done: "Runtime fermato per", failed: "Stop fallito", fallback: "Errore stop runtime" },
  restart: { done: "Runtime restartato per", failed: "Restart fallito", fallback: "Errore restart runtime" },
  kill: { done: "Runtime killed per", failed: "Kill fallito", fallback: "Errore kill runtime" },
};

// A back end without the runtime commands answers every poll the same: asking again costs the
// window a redraw for nothing.
const pollEvery = (active: boolean) => (query: { state: { error: unknown } }) =>
  active && !(query.state.error instanceof CommandFailure && isMissingCommand(query.state.error.error)) ? 5_000 : false;
const retryUnlessMissing = (count: number, e: unknown) => !(e instanceof CommandFailure && isMissingCommand(e.error)) && count < 1;

const runtimeKeys = {
  list: ["runtime", "list"] as const,
  logs: (pubkey: string) => ["runtime", "logs", pubkey] as const,
};

/** 125 s reads "2m 5s". */
export function uptimeText(seconds: number): string {
  return `${Math.floor(seconds / 60)}m ${Math.floor(seconds % 60)}s`;
}

function dotClass(state: string | undefined): string {
  switch (state) {
    case "Active":
      return "dot dot-green pulse";
    case "Error":
      return "dot dot-amber";
    case "Paused":
      return "dot dot-yellow";
    default:
      return "dot dot-grey";
  }
}

/**
 * The time, turned over on each second while the window is shown (beside another one too); still
 * while it is hidden. Drawn on a canvas of fixed size: a text node changed every second costs
 * the window a layout and an accessibility update per tick, where a canvas only repaints its own
 * few pixels. Hidden from assistive technology, which gains nothing from a time read out every
 * second. Where there is no 2D context (a test's document) the time is the canvas's text.
 */
export function RuntimeClock({ active }: { active: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    const context = "CanvasRenderingContext2D" in window ? element.getContext("2d") : null;
    const draw = (at: Date) => {
      const text = at.toLocaleTimeString("it-IT");
      if (!context) {
        element.textContent = text;
        return;
      }
      const style = getComputedStyle(element);
      const ratio = window.devicePixelRatio || 1;
      const [width, height] = [element.clientWidth, element.clientHeight];
      if (element.width !== Math.round(width * ratio) || element.height !== Math.round(height * ratio)) {
        element.width = Math.round(width * ratio);
        element.height = Math.round(height * ratio);
      }
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, height);
      context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      context.fillStyle = style.color;
      context.textBaseline = "middle";
      context.fillText(text, 0, height / 2);
    };
    draw(new Date());
    if (!active) return;
    let id: ReturnType<typeof setTimeout>;
    const tick = () => {
      const at = new Date();
      draw(at);
      id = setTimeout(tick, 1000 - at.getMilliseconds());
    };
    id = setTimeout(tick, 1000 - new Date().getMilliseconds());
    return () => clearTimeout(id);
  }, [active]);
  return <canvas ref={canvas} className="runtime-clock" data-testid="runtime-clock" aria-hidden="true" />;
}

export function RuntimePage() {
  const { t } = useTranslation();
  const qc = useQueryClient();
  // The statuses and the clock go on while the window is shown, focused or not; the pulsing dot,
  // mere decoration, rests while the window is not the one in use.
  const shown = useWindowShown();
  const active = useWindowActive();
  const agents = useAgentsList();
  const statuses = useQuery({
    queryKey: runtimeKeys.list,
    queryFn: async () => ((await runtimeCalls.list()) ?? []) as RuntimeStatus[],
    staleTime: 3_000,
    refetchInterval: pollEvery(shown),
    retry: retryUnlessMissing,
  });
  const [openLogs, setOpenLogs] = useState<string | null>(null);
  // One start, stop, restart or kill at a time, for every row: a double click runs it once.
  const acting = useSingleFlight();
  const runAction = (kind: Action, pubkey: string) => void acting.run(() => action.mutateAsync({ kind, pubkey }).catch(() => undefined));

  const action = useMutation({
    mutationFn: async ({ kind, pubkey }: { kind: Action; pubkey: string }) => {
      const status = (await runtimeCalls[kind](pubkey)) as RuntimeStatus | null | undefined;
      return status ?? ({ agentPubkey: pubkey, state: "" } as RuntimeStatus);
    },
    onSuccess: (status, { kind }) => {
      toast.success(`${ACTION_TEXTS[kind].done} ${String(status.agentPubkey ?? "").slice(0, 8)}...`);
      void qc.invalidateQueries({ queryKey: runtimeKeys.list });
    },
    onError: (e, { kind }) => {
      const texts = ACTION_TEXTS[kind];
      const text = e instanceof CommandFailure ? failureText(e.error, t, texts.fallback) : texts.fallback;
      toast.error(`${texts.failed}: ${text}`);
    },
  });

  const list: AgentDescriptor[] = agents.data ?? [];
  const byKey = new Map((statuses.data ?? []).map((s) => [s.agentPubkey, s]));
  const rows = list.map((a) => ({ agent: a, status: byKey.get(a.pubkey) }));
  const activeCount = rows.filter((r) => r.status?.state === "Active").length;
  const errorCount = rows.filter((r) => r.status?.state === "Error").length;
  const totalCalls = rows.reduce((sum, r) => sum + (Number(r.status?.metrics?.callsTotal) || 0), 0);
  const missing = statuses.isError && isMissingCommand((statuses.error as CommandFailure).error);

  return (
    <div className={`page periphery runtime-page ${active ? "" : "at-rest"}`} data-testid="runtime-page">
      <div className="heading-band">
        <h1><IconActivity size={20} /> {t.runtimeMonitor}</h1>
        <p className="muted">{t.runtimeDescription} — <RuntimeClock active={shown} /></p>
      </div>
      <NoBackendNote show={missing} />
      <div className="counter-grid">
        <Tile title={t.activeAgents} value={String(activeCount)} note={t.inExecution} />
        <Tile title={t.totalCallsLabel} value={String(totalCalls)} note={t.toDate} />
        <Tile title={t.errorsLabel} value={String(errorCount)} note={t.runtimeLabel} tone={errorCount > 0 ? "red" : undefined} />
        <Tile title={t.syncStatus} value={statuses.isFetching ? "..." : "OK"} note={t.every5s} />
      </div>

      <div className="card">
        <div className="card-head"><h2>{t.agents} ({rows.length})</h2></div>
        {agents.isLoading ? (
          <Spinner>{t.loading}</Spinner>
        ) : rows.length === 0 ? (
          <p className="muted">{t.noAgent}</p>
        ) : (
          <div className="runtime-rows">
            {rows.map(({ agent, status }) => (
              <div key={agent.pubkey} className="runtime-row" data-testid="runtime-row">
                <div className="runtime-row-main">
                  <span className={dotClass(status?.state)} />
                  <strong>{agent.name}</strong>
                  <span className="chip" data-testid="runtime-state">{status?.state ?? t.created}</span>
                  {status?.metrics?.callsTotal !== undefined && (
                    <span className="muted small">{status.metrics.callsTotal} {t.calls}</span>
                  )}
                  {(status?.metrics?.uptimeSec ?? 0) > 0 && <span className="muted small">{uptimeText(status!.metrics!.uptimeSec!)}</span>}
                  {status?.lastHeartbeat && <span className="muted small">hb {italianTime(status.lastHeartbeat)}</span>}
                  <span className="spacer" />
                  {status?.state === "Active" ? (
                    <RowButton label={t.stop} disabled={acting.running} onClick={() => runAction("stop", agent.pubkey)} />
                  ) : (
                    <RowButton label={t.start} disabled={acting.running} onClick={() => runAction("start", agent.pubkey)} />
                  )}
                  <RowButton label={t.restart} disabled={acting.running} onClick={() => runAction("restart", agent.pubkey)} />
                  <RowButton label={t.kill} disabled={acting.running} onClick={() => runAction("kill", agent.pubkey)} />
                  <RowButton label={t.logs} onClick={() => setOpenLogs((cur) => (cur === agent.pubkey ? null : agent.pubkey))} />
                </div>
                {status?.state === "Error" && status.errorMessage && (
                  <div className="warn-text"><IconWarning size={14} /> {status.errorMessage}</div>
                )}
                {openLogs === agent.pubkey && <LogPanel pubkey={agent.pubkey} active={shown} />}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}


function RowButton({ label, disabled, onClick }: { label: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" className="btn small" title={label} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

function LogPanel({ pubkey, active }: { pubkey: string; active: boolean }) {
  const { t } = useTranslation();
  const logs = useQuery({
    queryKey: runtimeKeys.logs(pubkey),
    queryFn: async () => ((await runtimeCalls.logs(pubkey)) ?? []) as unknown as RuntimeLogEntry[],
    enabled: pubkey.length > 10,
    staleTime: 3_000,
    refetchInterval: pollEvery(active),
    retry: retryUnlessMissing,
  });
  const levelClass = (level: string) => ({ INFO: "green", WARN: "amber", ERROR: "error-text" })[level.toUpperCase()] ?? "muted";
  return (
    <div className="log-panel" data-testid="log-panel">
      <h3>{t.logs}</h3>
      {logs.isLoading ? (
        <p className="muted small">{t.loadingLogs}</p>
      ) : logs.isError ? (
        <p className="error-text small">{t.errorLoadingLogs}</p>
      ) : (logs.data ?? []).length === 0 ? (
        <p className="muted small">{t.noLogsAvailable}</p>
      ) : (
        <div className="log-box mono">
          {(logs.data ?? []).map((entry, i) => (
            <div key={i}>
              <span className="muted">{italianTime(entry.timestamp)}</span>{" "}
              <span className={levelClass(String(entry.level))}>{String(entry.level).toUpperCase()}</span> {entry.message}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
