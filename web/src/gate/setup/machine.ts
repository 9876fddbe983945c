// The account wizard's steps as one state and the moves between them.
import type { KeyboardEvent } from "react";
import type { SecurityProfile } from "../../lib/types";
import { displayNameValid, passphraseStepValid } from "../validation";

export type SeedMode = "generate" | "restore";

export const STEPS = 6;
export const LAST_STEP = STEPS - 1;
/** The step whose button creates the account. */
export const CONFIRM_STEP = 4;

export interface SetupState {
  step: number;
  displayName: string;
  seedMode: SeedMode;
  seedText: string;
  /** The phrase the back end made for the new account, for the backup step. */
  returnedSeed: string | null;
  backupConfirmed: boolean;
  showSeed: boolean;
  passphrase: string;
  confirm: string;
  showPass: boolean;
  showConfirm: boolean;
  profile: SecurityProfile;
  /** Why the last creation failed, shown on the confirm step until the next attempt. */
  createError: string | null;
}

export type SetupAction =
  | { type: "displayName"; value: string }
  | { type: "seedMode"; value: SeedMode }
  | { type: "seedText"; value: string }
  | { type: "passphrase"; value: string }
  | { type: "confirm"; value: string }
  | { type: "showPass"; value: boolean }
  | { type: "showConfirm"; value: boolean }
  | { type: "profile"; value: SecurityProfile }
  | { type: "toggleSeed" }
  | { type: "backupConfirmed"; value: boolean }
  | { type: "next" }
  | { type: "back" }
  | { type: "created"; seedPhrase: string | null }
  | { type: "createStarted" }
  | { type: "createFailed"; error: string }
  | { type: "reset"; seedMode: SeedMode };

export function initialSetup(seedMode: SeedMode): SetupState {
  return {
    step: 0,
    displayName: "",
    seedMode,
    seedText: "",
    returnedSeed: null,
    backupConfirmed: false,
    showSeed: false,
    passphrase: "",
    confirm: "",
    showPass: false,
    showConfirm: false,
    profile: "standard",
    createError: null,
  };
}

/** Whether the wizard may go on from its current step. */
export function stepValid(s: SetupState): boolean {
  if (s.step === 0) return displayNameValid(s.displayName);
  if (s.step === 2) return passphraseStepValid(s.passphrase, s.confirm);
  return true;
}

export function setupReducer(s: SetupState, a: SetupAction): SetupState {
  switch (a.type) {
    case "displayName":
    case "seedMode":
    case "seedText":
    case "passphrase":
    case "confirm":
    case "showPass":
    case "showConfirm":
    case "profile":
    case "backupConfirmed":
      return { ...s, [a.type]: a.value };
    case "toggleSeed":
      return { ...s, showSeed: !s.showSeed };
    case "next":
      return s.step < LAST_STEP && stepValid(s) ? { ...s, step: s.step + 1 } : s;
    case "back":
      return s.step > 0 ? { ...s, step: s.step - 1, createError: null } : s;
    case "created":
      // The passphrase is not needed any more; do not keep it in the page.
      return { ...s, returnedSeed: a.seedPhrase, passphrase: "", confirm: "", step: LAST_STEP };
    case "createStarted":
      return { ...s, createError: null };
    case "createFailed":
      // The failure stays where the creation was asked for; Back leads to the profile choice.
      return { ...s, step: CONFIRM_STEP, createError: a.error };
    case "reset":
      return initialSetup(a.seedMode);
  }
}

/** What every step's part is given. */
export interface StepProps {
  state: SetupState;
  dispatch: (action: SetupAction) => void;
}

/** Enter in a step's last field moves on, like the next button. */
export type EnterHandler = (e: KeyboardEvent) => void;
