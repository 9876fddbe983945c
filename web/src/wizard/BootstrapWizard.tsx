import { ModalDialog } from "../components/ModalDialog";
import { useEffect, useReducer, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { fill, useTranslation, type Translator } from "../i18n";
import { useAgentsList, useSigner, useSingleFlight } from "../lib/hooks";
import type { SecurityProfile } from "../lib/types";
import { queryKeys } from "../lib/queryClient";
import { toast } from "../lib/toast";
import { IconCheck, IconPlus, IconSpinner, IconX } from "../components/Icons";
import {
  capabilityId,
  editField,
  editFirstTier,
  formState,
  setErrors,
  stepErrors,
  usdEstimate,
  useWizardForm,
  DEFAULT_TIER,
  DEFAULT_X402_ENDPOINT,
  type CapabilityEntry,
  type FieldName,
  type FormState,
} from "./form";
import { BUILT_IN_SKILLS, SKILL_CATEGORY } from "./skills";
import { announceAgent, freshProgress, runPipeline, type PipelineProgress, type PipelineStep } from "./pipeline";
import "../pages/agents.css";

const PRICING_STEP = 2;
const STEP_LABELS = ["wizardStepIdentity", "wizardStepCapabilities", "wizardStepPricing", "wizardStepRuntime", "wizardStepReview"] as const;
const LAST_STEP = STEP_LABELS.length - 1;
const SUCCESS_PAUSE_MS = 1200;

interface RunState {
  running: boolean;
  started: boolean;
  progress: PipelineProgress | null;
  failure: string | null;
}

type RunAction =
  | { type: "reset" }
  | { type: "start" }
  | { type: "progress"; progress: PipelineProgress }
  | { type: "end"; failure: string | null };

const IDLE: RunState = { running: false, started: false, progress: null, failure: null };

function runReducer(s: RunState, a: RunAction): RunState {
  switch (a.type) {
    case "reset":
      return IDLE;
    case "start":
      return { running: true, started: true, progress: freshProgress(), failure: null };
    case "progress":
      return { ...s, progress: a.progress };
    case "end":
      return { ...s, running: false, failure: a.failure };
  }
}

/** "brq-identity" -> the dictionary key "wizardPipelineBrqIdentity". */
function stepNameKey(id: string): string {
  return "wizardPipeline" + id.split("-").map((p) => p[0].toUpperCase() + p.slice(1)).join("");
}

function FieldError({ state, field, t }: { state: FormState; field: FieldName; t: Translator }) {
  const key = state.errors[field];
  if (!key || !state.touched[field]) return null;
  return (
    <p className="error-text small" role="alert" data-testid={`wizard-error-${field}`}>
      {t(key)}
    </p>
  );
}

function Label({ htmlFor, text, tip }: { htmlFor?: string; text: string; tip: string }) {
  return (
    <label htmlFor={htmlFor} className="field-label">
      {text}{" "}
      <span className="tip" title={tip} aria-label={tip}>
        i
      </span>
    </label>
  );
}

function IdentityStep({ state, t }: { state: FormState; t: Translator }) {
  return (
    <div>
      <div className="field">
        <Label htmlFor="wiz-name" text={t.wizardAgentNameLabel} tip={t("wizard.nameTooltip")} />
        <input
          id="wiz-name"
          value={state.form.name}
          placeholder={t.wizardAgentNamePlaceholder}
          className={state.errors.name && state.touched.name ? "invalid" : ""}
          onChange={(e) => editField("name", e.target.value)}
        />
        <FieldError state={state} field="name" t={t} />
      </div>
      <div className="field">
        <Label htmlFor="wiz-desc" text={t.wizardDescriptionLabel} tip={t("wizard.descTooltip")} />
        <textarea
          id="wiz-desc"
          rows={4}
          value={state.form.description}
          placeholder={t.wizardDescriptionLabel}
          onChange={(e) => editField("description", e.target.value)}
        />
        <FieldError state={state} field="description" t={t} />
      </div>
    </div>
  );
}

function SkillMenu({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const apply = () => {
    const list: CapabilityEntry[] = BUILT_IN_SKILLS.filter((s) => selected.has(s.id)).map((s) => ({
      id: s.id,
      category: SKILL_CATEGORY,
      action: s.action,
      inputSchemaUri: s.inputSchemaUri,
      outputSchemaUri: s.outputSchemaUri,
    }));
    editField("capabilities", list);
    onClose();
  };
  // A dialog of its own inside the wizard: Escape closes the menu alone, and the focus goes back
  // to the auto-fill button.
  return (
    <ModalDialog onEscape={onClose}>
    <div className="veil skill-veil">
      <div className="card skill-menu" role="dialog" aria-modal="true" aria-label="BRQ SDK Skills" tabIndex={-1} data-testid="skill-menu">
        <h3>BRQ SDK Skills</h3>
        <p className="muted small">Select skills to auto-configure your agent</p>
        <ul className="skill-list">
          {BUILT_IN_SKILLS.map((s) => (
            <li key={s.id}>
              <button type="button" className={`skill ${selected.has(s.id) ? "selected" : ""}`} aria-pressed={selected.has(s.id)} onClick={() => toggle(s.id)}>
                <strong>{s.name}</strong>
                <span className="muted small">{s.description}</span>
                <span className="mono small">
                  {SKILL_CATEGORY}:{s.action}
                </span>
              </button>
            </li>
          ))}
        </ul>
        <div className="wizard-foot">
          <span className="muted small">
            {selected.size} of {BUILT_IN_SKILLS.length} selected
          </span>
          <div className="row-buttons">
            <button type="button" className="btn" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="btn primary" disabled={selected.size === 0} onClick={apply}>
              {t("wizardApplySkills")}
            </button>
          </div>
        </div>
      </div>
    </div>
    </ModalDialog>
  );
}

function CapabilitiesStep({ state, t }: { state: FormState; t: Translator }) {
  const [menu, setMenu] = useState(false);
  const list = state.form.capabilities;
  const edit = (index: number, change: Partial<CapabilityEntry>) => {
    const next = list.map((c, i) => {
      if (i !== index) return c;
      const merged = { ...c, ...change };
      return { ...merged, id: capabilityId(merged.category, merged.action) };
    });
    editField("capabilities", next);
  };
  return (
    <div>
      <div className="card-head">
        <Label text={t.wizardToolIdsLabel} tip={t("wizard.capabilitiesTooltip")} />
        <div className="row-buttons">
          <button type="button" className="btn small" onClick={() => setMenu(true)} data-testid="wizard-autofill">
            {t("wizardAutoFillSkills")}
          </button>
          <button
            type="button"
            className="btn small"
            data-testid="wizard-add-tool"
            onClick={() => editField("capabilities", [...list, { id: "", category: "", action: "" }])}
          >
            <IconPlus size={14} /> {t("wizardAddTool")}
          </button>
        </div>
      </div>
      {list.length === 0 ? (
        <p className="muted">{t("wizard.none")}</p>
      ) : (
        <ul className="capability-rows">
          {list.map((c, i) => (
            <li key={i} className="capability-row">
              <input aria-label={t("wizardToolCategory")} placeholder={t("wizardToolCategory")} value={c.category} onChange={(e) => edit(i, { category: e.target.value })} />
              <span>:</span>
              <input aria-label={t("wizardToolAction")} placeholder={t("wizardToolAction")} value={c.action} onChange={(e) => edit(i, { action: e.target.value })} />
              <button
                type="button"
                className="icon-button"
                aria-label={t.wizardRemoveToolLabel}
                onClick={() => editField("capabilities", list.filter((_, j) => j !== i))}
              >
                <IconX />
              </button>
            </li>
          ))}
        </ul>
      )}
      <FieldError state={state} field="capabilities" t={t} />
      {menu && <SkillMenu onClose={() => setMenu(false)} />}
    </div>
  );
}

function PricingStep({ state, t }: { state: FormState; t: Translator }) {
  const tier = state.form.pricing[0];
  const price = tier ? tier.pricePerCall : DEFAULT_TIER.pricePerCall;
  const rate = tier ? tier.rateLimit : DEFAULT_TIER.rateLimit;
  return (
    <div>
      <div className="pricing-grid">
        <div className="field">
          <Label htmlFor="wiz-price" text={t.wizardPriceLabel} tip={t("wizard.priceTooltip")} />
          <input id="wiz-price" type="number" min={1000} value={price} onChange={(e) => editFirstTier({ pricePerCall: e.target.value.replace(/\D/g, "") })} />
          <p className="hint">{t("wizardMinLamports")}</p>
          <p className="hint" data-testid="wizard-estimate">
            ≈ ${usdEstimate(price)} USDC
          </p>
        </div>
        <div className="field">
          <Label htmlFor="wiz-rate" text={t.wizardRateLimitLabel} tip={t("wizard.rateLimitTooltip")} />
          <input id="wiz-rate" type="number" min={1} value={rate} onChange={(e) => editFirstTier({ rateLimit: Number.parseInt(e.target.value, 10) || 0 })} />
          <p className="hint">{t("wizardCallsPerMinute")}</p>
        </div>
      </div>
      {state.errors.pricing && state.touched.pricing && (
        <div className="error-box" role="alert" data-testid="wizard-error-pricing">
          {t(state.errors.pricing)}
        </div>
      )}
    </div>
  );
}

function RuntimeStep({ state, t }: { state: FormState; t: Translator }) {
  return (
    <div>
      <div className="field">
        <Label htmlFor="wiz-x402" text={t.wizardX402Label} tip={t("wizard.x402Tooltip")} />
        <input id="wiz-x402" value={state.form.x402Endpoint} placeholder={DEFAULT_X402_ENDPOINT} onChange={(e) => editField("x402Endpoint", e.target.value)} />
        <p className="hint">{t.wizardX402Help}</p>
      </div>
      <Label text={t.wizardRuntimeModeLabel} tip={t("wizard.runtimeTooltip")} />
      <div className="segmented">
        {(["local", "cloud"] as const).map((m) => (
          <button key={m} type="button" className={state.form.runtimeMode === m ? "selected" : ""} aria-pressed={state.form.runtimeMode === m} onClick={() => editField("runtimeMode", m)}>
            {t(m)}
          </button>
        ))}
      </div>
    </div>
  );
}

const PROFILE_LABEL: Record<SecurityProfile, (t: Translator) => string> = {
  standard: (t) => t.walletSecurityStandardLabel,
  strong: (t) => t.walletSecurityStrongLabel,
  paranoid: (t) => t.walletSecurityParanoidLabel,
};

function ReviewStep({ state, t, blocked }: { state: FormState; t: Translator; blocked: string | null }) {
  const f = state.form;
  const tier = f.pricing[0];
  const rows: [string, string][] = [
    [t.wizardReviewName, f.name || "—"],
    [t.wizardReviewDescription, f.description || "—"],
    [t.wizardReviewCapabilities, f.capabilities.length ? f.capabilities.map((c) => c.id).join(", ") : t("wizard.none")],
    [t.wizardReviewPrice, `${tier ? tier.pricePerCall : 1000} lamports`],
    [t.wizardReviewRateLimit, `${tier ? tier.rateLimit : 100} req/min`],
  ];
  if (f.securityProfile) rows.push([t.walletSecurityProfile, PROFILE_LABEL[f.securityProfile](t)]);
  if (f.x402Endpoint) rows.push([t.wizardReviewEndpoint, f.x402Endpoint]);
  rows.push([t.wizardReviewRuntime, t(f.runtimeMode)]);
  return (
    <div>
      <div className="info-box">
        <strong>{t("wizard.summary")}</strong>
        <dl className="summary" data-testid="wizard-summary">
          {rows.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
        </dl>
      </div>
      <p className="note-amber">{t("wizard.confirmChain")}</p>
      {blocked && (
        <div className="error-box" role="alert" data-testid="wizard-blocked">
          {blocked}
        </div>
      )}
    </div>
  );
}

function StepMark({ step }: { step: PipelineStep }) {
  switch (step.status) {
    case "running":
      return <IconSpinner className="spin" />;
    case "completed":
      return <IconCheck className="green" />;
    case "failed":
      return <span className="error-text">⚠</span>;
    case "skipped":
      return <span className="mark-faint">•</span>;
    default:
      return <span className="muted">•</span>;
  }
}

function ProgressPanel({ progress, failure, onRetry }: { progress: PipelineProgress; failure: string | null; onRetry: (() => void) | null }) {
  const { t } = useTranslation();
  const done = progress.state === "completed";
  return (
    <div className="pipeline" data-testid="pipeline-panel" data-state={progress.state}>
      <h3>{done ? t("wizard.pipelineComplete") : progress.state === "failed" ? t.wizardRunFailed : t("wizard.pipelineRunning")}</h3>
      <p className="muted small" data-testid="pipeline-counter">
        {progress.currentStep} / {progress.totalSteps} {t.wizardSteps}
      </p>
      <ul className="pipeline-steps">
        {progress.steps.map((s) => (
          <li key={s.id} className={`pipeline-step ${s.status}`} data-step={s.id} data-status={s.status}>
            <StepMark step={s} />
            <div className="pipeline-step-text">
              <strong>{t(stepNameKey(s.id))}</strong>
              <span className="muted small">{s.description}</span>
              {s.error && (
                <span className="error-text small" title={s.error}>
                  {s.error.slice(0, 20)}...
                </span>
              )}
            </div>
            {s.elapsedMs ? <span className="muted small">{s.elapsedMs}ms</span> : null}
          </li>
        ))}
      </ul>
      {done && (
        <p className="green" data-testid="pipeline-created">
          <IconCheck /> {t("wizard.agentCreated")}
        </p>
      )}
      {failure && (
        <div className="error-box" role="alert" data-testid="pipeline-error">
          {failure}
        </div>
      )}
      {onRetry && (
        <button type="button" className="btn" onClick={onRetry} data-testid="pipeline-retry">
          {t.wizardRetry}
        </button>
      )}
    </div>
  );
}

/**
 * The agent set-up wizard: five steps of one shared form, then the set-up run with its
 * progress. The opener owns the step index.
 */
export function BootstrapWizard({
  open,
  step,
  onStepChange,
  onClose,
}: {
  open: boolean;
  step: number;
  onStepChange: (step: number) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const state = useWizardForm();
  const [run, dispatch] = useReducer(runReducer, IDLE);
  // One registration per confirm: a second click lands before `run.running` is drawn.
  const registering = useSingleFlight();
  const qc = useQueryClient();
  const signer = useSigner();
  const agents = useAgentsList();

  const closeTimer = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (open) dispatch({ type: "reset" });
    return () => window.clearTimeout(closeTimer.current);
  }, [open]);

  if (!open) return null;

  // The registry keeps one agent account per wallet: a wallet with an agent cannot register again.
  const existing = signer.pubkey ? (agents.data ?? []).find((a) => a.owner === signer.pubkey) : undefined;
  const blocked = existing ? fill(t.wizardAlreadyRegistered, { name: existing.name }) : null;

  const next = () => {
    // The price and rate shown before any edit are the first tier: moving on keeps them.
    if (step === PRICING_STEP && formState().form.pricing.length === 0) editFirstTier({});
    const errors = stepErrors(step, formState().form);
    if (Object.keys(errors).length) {
      setErrors(errors);
      return;
    }
    onStepChange(step + 1);
  };

  const confirm = () => registering.run(async () => {
    if (run.running || blocked) return;
    dispatch({ type: "start" });
    const outcome = await runPipeline(state.form, (progress) => dispatch({ type: "progress", progress }));
    if (!outcome.ok) {
      console.error("Pipeline failed:", outcome.error);
      dispatch({ type: "end", failure: outcome.error.message || t(outcome.error.userMessage) });
      return;
    }
    void qc.invalidateQueries({ queryKey: ["agents"] });
    void qc.invalidateQueries({ queryKey: queryKeys.dashboardStats });
    try {
      announceAgent(outcome.agent);
    } catch (e) {
      console.error("Pipeline error:", e);
      dispatch({ type: "end", failure: null });
      return;
    }
    dispatch({ type: "end", failure: null });
    toast.success(fill(t.wizardAgentToast, { name: outcome.agent.name }));
    // The finished panel stays a moment, so that the success is seen before the dialog goes.
    closeTimer.current = window.setTimeout(onClose, SUCCESS_PAUSE_MS);
  });

  const body = () => {
    if (run.started && run.progress) {
      const retry = !run.running && run.progress.state === "failed" ? () => dispatch({ type: "reset" }) : null;
      return <ProgressPanel progress={run.progress} failure={run.failure} onRetry={retry} />;
    }
    switch (step) {
      case 0:
        return <IdentityStep state={state} t={t} />;
      case 1:
        return <CapabilitiesStep state={state} t={t} />;
      case 2:
        return <PricingStep state={state} t={t} />;
      case 3:
        return <RuntimeStep state={state} t={t} />;
      default:
        return <ReviewStep state={state} t={t} blocked={blocked} />;
    }
  };

  const hasErrors = Object.keys(state.errors).length > 0;
  // A disabled Next says why, whichever step's field holds the error.
  const nextReason = hasErrors ? [...new Set(Object.values(state.errors))].map((key) => t(key)).join(" · ") : null;
  return (
    <ModalDialog onEscape={run.running ? null : onClose}>
    <div className="veil">
      <div className="card bootstrap-wizard" role="dialog" aria-modal="true" aria-labelledby="bw-title" tabIndex={-1} data-testid="bootstrap-wizard" data-step={step}>
        <div className="wizard-head">
          <div className="wizard-head-text">
            <h2 id="bw-title">{t.wizardCreateTitle}</h2>
            <p className="muted small">{t.wizardCreateSubtitle}</p>
          </div>
          <button type="button" className="icon-button" aria-label={t.wizardCloseLabel} onClick={onClose} disabled={run.running} data-testid="wizard-close">
            <IconX />
          </button>
        </div>
        <ol className="wizard-steps">
          {STEP_LABELS.map((label, i) => (
            <li key={label}>
              <button
                type="button"
                className={`${i === step ? "current" : ""} ${i < step ? "passed" : ""}`}
                title={t(`wizard.step${i + 1}Hint`)}
                disabled={run.running || i > step}
                onClick={() => onStepChange(i)}
              >
                <span className="wizard-step-mark">{i < step ? <IconCheck size={12} /> : i + 1}</span>
                {t[label]}
              </button>
            </li>
          ))}
        </ol>
        <div className="wizard-body">{body()}</div>
        {!run.started && nextReason && step < LAST_STEP && (
          <p className="error-text small wizard-next-reason" id="wizard-next-reason" role="status" data-testid="wizard-next-reason">
            {nextReason}
          </p>
        )}
        {!run.started && (
          <div className="wizard-foot">
            {step === 0 ? (
              <button type="button" className="btn" onClick={onClose}>
                {t.wizardCancel}
              </button>
            ) : (
              <button type="button" className="btn" onClick={() => onStepChange(step - 1)}>
                {t.wizardBackLabel}
              </button>
            )}
            {step < LAST_STEP ? (
              <button
                type="button"
                className="btn primary"
                onClick={next}
                disabled={hasErrors}
                aria-describedby={nextReason ? "wizard-next-reason" : undefined}
                data-testid="wizard-next"
              >
                {t.wizardNextLabel}
              </button>
            ) : (
              <button type="button" className="btn primary" onClick={() => void confirm()} disabled={!!blocked || registering.running} title={blocked ?? undefined} data-testid="wizard-confirm">
                {t.wizardConfirmLabel}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
    </ModalDialog>
  );
}
