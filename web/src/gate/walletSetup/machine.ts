// The keystore wizard's steps as one state and the moves between them: a new keystore (security,
// seed generation, backup) or one restored from a seed phrase, then funding.
import type { SecurityProfile } from "../../lib/types";

export type WalletStep = "choose" | "security" | "seed_generate" | "seed_backup" | "seed_restore" | "fund";

export const WORD_COUNTS = [12, 15, 18, 21, 24];

/** Where Back leads from each step that has it. */
export const BACK: Partial<Record<WalletStep, WalletStep>> = {
  security: "choose",
  seed_generate: "security",
  seed_backup: "seed_generate",
  seed_restore: "choose",
};

export interface WalletSetupState {
  step: WalletStep;
  /** A seed or a keystore is being made: nothing else may start, and the wizard stays. */
  busy: boolean;
  profile: SecurityProfile;
  passphrase: string;
  confirm: string;
  wordCount: number;
  /** The generated phrase, for the backup step. */
  words: string[];
  showWords: boolean;
  backupConfirmed: boolean;
  /** The copy button shows its check mark. */
  copied: boolean;
  restoreText: string;
  fundConfirmed: boolean;
}

export type WalletSetupAction =
  | { type: "chose"; path: "create" | "restore" }
  | { type: "profile"; value: SecurityProfile }
  | { type: "passphrase"; value: string }
  | { type: "confirm"; value: string }
  | { type: "wordCount"; value: number }
  | { type: "restoreText"; value: string }
  | { type: "backupConfirmed"; value: boolean }
  | { type: "fundConfirmed"; value: boolean }
  | { type: "copied"; value: boolean }
  | { type: "toggleWords" }
  /** The security step's choice was accepted. */
  | { type: "secured" }
  | { type: "started" }
  | { type: "ended" }
  | { type: "generated"; words: string[] }
  /** The keystore exists: its secrets leave the page. */
  | { type: "made" }
  | { type: "back" }
  /** The wizard was closed: what was typed or shown goes, the choices stay. */
  | { type: "left" };

export const initialWalletSetup: WalletSetupState = {
  step: "choose",
  busy: false,
  profile: "standard",
  passphrase: "",
  confirm: "",
  wordCount: 12,
  words: [],
  showWords: false,
  backupConfirmed: false,
  copied: false,
  restoreText: "",
  fundConfirmed: false,
};

const noSecrets = { passphrase: "", confirm: "", words: [] as string[], restoreText: "" };

export function walletSetupReducer(s: WalletSetupState, a: WalletSetupAction): WalletSetupState {
  switch (a.type) {
    case "chose":
      return { ...s, step: a.path === "create" ? "security" : "seed_restore" };
    case "profile":
    case "passphrase":
    case "confirm":
    case "wordCount":
    case "restoreText":
    case "backupConfirmed":
    case "fundConfirmed":
    case "copied":
      return { ...s, [a.type]: a.value };
    case "toggleWords":
      return { ...s, showWords: !s.showWords };
    case "secured":
      return { ...s, step: "seed_generate" };
    case "started":
      return { ...s, busy: true };
    case "ended":
      return { ...s, busy: false };
    case "generated":
      return { ...s, words: a.words, showWords: false, backupConfirmed: false, step: "seed_backup" };
    case "made":
      return { ...s, ...noSecrets, step: "fund" };
    case "back": {
      const to = BACK[s.step];
      return to && !s.busy ? { ...s, step: to } : s;
    }
    case "left":
      return s.busy ? s : { ...s, ...noSecrets, step: "choose" };
  }
}

/** What every step's part is given. */
export interface WalletStepProps {
  state: WalletSetupState;
  dispatch: (action: WalletSetupAction) => void;
}
