import { useSyncExternalStore } from "react";
import type { SecurityProfile } from "../lib/types";

export interface CapabilityEntry {
  id: string;
  category: string;
  action: string;
  inputSchemaUri?: string;
  outputSchemaUri?: string;
}

interface PricingTier {
  tierId: string;
  pricePerCall: string;
  rateLimit: number;
  tokenType: string;
  splMint?: string;
}

type RuntimeMode = "local" | "cloud";

export interface WizardForm {
  name: string;
  description: string;
  namespace: string;
  capabilities: CapabilityEntry[];
  pricing: PricingTier[];
  x402Endpoint: string;
  runtimeMode: RuntimeMode;
  snsDomain: string;
  // Chosen on the new-agent form; no registration step takes it, the review shows it.
  securityProfile?: SecurityProfile;
}

export type FieldName = "name" | "description" | "capabilities" | "pricing";
/** Field name to the dictionary key of its error. */
type ErrorMap = Partial<Record<FieldName, string>>;
type TouchedMap = Partial<Record<keyof WizardForm, true>>;

export const DEFAULT_X402_ENDPOINT = "http://127.0.0.1:8402";
export const DEFAULT_TIER: PricingTier = { tierId: "default", pricePerCall: "1000", rateLimit: 100, tokenType: "sol" };

function initialForm(): WizardForm {
  return {
    name: "",
    description: "",
    namespace: "",
    capabilities: [],
    pricing: [],
    x402Endpoint: DEFAULT_X402_ENDPOINT,
    runtimeMode: "local",
    snsDomain: "",
  };
}

export interface FormState {
  form: WizardForm;
  errors: ErrorMap;
  touched: TouchedMap;
}

// One form for the whole document: both openers of the wizard see the same values, and they
// stay between openings.
let state: FormState = { form: initialForm(), errors: {}, touched: {} };
const listeners = new Set<() => void>();

export function formState(): FormState {
  return state;
}

export function setFormState(next: FormState) {
  state = next;
  for (const l of listeners) l();
}

function subscribe(l: () => void) {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
}

export function useWizardForm(): FormState {
  return useSyncExternalStore(subscribe, formState, formState);
}

/** For tests and for a fresh document. */
export function resetWizardForm() {
  setFormState({ form: initialForm(), errors: {}, touched: {} });
}

// Lengths count UTF-16 units, as the page's own string length does.
function checkName(name: string): string | undefined {
  if (!name || name.length < 3) return "wizard.error.nameMin";
  if (name.length > 64) return "wizard.error.nameMax";
  return undefined;
}

function checkDescription(description: string): string | undefined {
  return description.length > 512 ? "wizard.error.descMax" : undefined;
}

// category:action; the registry SDK's own skills add a middle part (brq:agent:register), which
// passes as it is.
const CAPABILITY_ID = /^[a-z0-9]+(?::[a-z0-9-]+)+$/i;

export function checkCapabilities(list: CapabilityEntry[]): string | undefined {
  if (list.length === 0) return "wizard.error.capabilityMin";
  if (list.length > 32) return "wizard.error.capabilityMax";
  if (list.some((c) => !c.id || !CAPABILITY_ID.test(c.id))) return "wizard.error.capabilityFormat";
  return undefined;
}

function checkPricing(list: PricingTier[], withDuplicates = true): string | undefined {
  if (list.length === 0) return "wizard.error.pricingMin";
  if (list.length > 10) return "wizard.error.pricingMax";
  if (withDuplicates && new Set(list.map((p) => p.tierId)).size !== list.length) return "wizard.error.tierIdDuplicate";
  return undefined;
}

function checkField(field: keyof WizardForm, form: WizardForm): string | undefined {
  switch (field) {
    case "name":
      return checkName(form.name);
    case "description":
      return checkDescription(form.description);
    case "capabilities":
      return checkCapabilities(form.capabilities);
    case "pricing":
      return checkPricing(form.pricing);
    default:
      return undefined;
  }
}

/** Stores one field's new value, marks it touched and checks it. */
export function editField<K extends keyof WizardForm>(field: K, value: WizardForm[K]) {
  const form = { ...state.form, [field]: value };
  const errors = { ...state.errors };
  const error = checkField(field, form);
  if (error) errors[field as FieldName] = error;
  else delete errors[field as FieldName];
  setFormState({ form, errors, touched: { ...state.touched, [field]: true } });
}

/** The errors that keep a step from going on; an empty map lets it go on. */
export function stepErrors(step: number, form: WizardForm): ErrorMap {
  const errors: ErrorMap = {};
  const put = (field: FieldName, e: string | undefined) => {
    if (e) errors[field] = e;
  };
  if (step === 0) {
    put("name", checkName(form.name));
    put("description", checkDescription(form.description));
  } else if (step === 1) {
    put("capabilities", checkCapabilities(form.capabilities));
  } else if (step === 2) {
    put("pricing", checkPricing(form.pricing, false));
  }
  return errors;
}

export function setErrors(errors: ErrorMap) {
  setFormState({ ...state, errors });
}

export function capabilityId(category: string, action: string): string {
  return `${category}:${action}`;
}

/** The first tier, created with its defaults on the first edit of an empty list. */
export function editFirstTier(change: Partial<PricingTier>) {
  const list = state.form.pricing.length ? [...state.form.pricing] : [{ ...DEFAULT_TIER }];
  list[0] = { ...list[0], ...change };
  editField("pricing", list);
}

/** The estimate under the price: lamports to SOL at 140 US dollars, six decimals. */
export function usdEstimate(price: string): string {
  const n = Number(price);
  const lamports = !price || !Number.isFinite(n) || n === 0 ? 1000 : n;
  return ((lamports / 1e9) * 140).toFixed(6);
}
