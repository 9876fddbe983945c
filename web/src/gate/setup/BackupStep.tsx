import { useSingleFlight } from "../../lib/hooks";
import { fill, useTranslation } from "../../i18n";
import { toast } from "../../lib/toast";
import { saveTextFile } from "../../lib/download";
import { copyText } from "../../components/clipboard";
import { IconCheck, IconCopy, IconDownload, IconEye, IconEyeOff } from "../../components/Icons";
import type { SetupState, StepProps } from "./machine";
import { SeedBox } from "../SeedBox";

const BACKUP_FILE = "quorvel-dravik-seed-backup.txt";

/**
 * Whether the step shows a phrase to write down: whenever the back end generated one (also in
 * restore mode with an empty text), so that a generated phrase is never lost unseen.
 */
export function backupShowsPhrase({ returnedSeed, seedMode, seedText }: SetupState): boolean {
  return !!returnedSeed && (seedMode === "generate" || !seedText.trim());
}

/** The new account's phrase to write down, or the restored account's ready note. */
export function BackupStep({ state, dispatch }: StepProps) {
  const { t } = useTranslation();
  // One save dialog at a time.
  const saving = useSingleFlight();
  const { returnedSeed, showSeed, backupConfirmed } = state;
  const confirmBox = (text: string) => (
    <label className="checkbox">
      <input type="checkbox" checked={backupConfirmed} onChange={(e) => dispatch({ type: "backupConfirmed", value: e.target.checked })} />
      {text}
    </label>
  );
  if (!returnedSeed || !backupShowsPhrase(state)) {
    return (
      <div className="ready">
        <IconCheck size={40} className="ok-icon" />
        <h3>{t.userSetupAccountReady}</h3>
        <p className="muted">{t.userSetupReadyDesc}</p>
        {confirmBox(t.userSetupRestoreConfirmed)}
      </div>
    );
  }
  const seedWords = returnedSeed.trim().split(/\s+/);
  // The step's focus starts on the reveal button (data-autofocus): the phrase is what it is for.
  const download = () =>
    saving.run(async () => {
      const saved = await saveTextFile(BACKUP_FILE, seedWords.join(" "));
      if (saved.ok) toast.success(`${t.commonSuccess}: ${fill(t.userSetupDownloadSaved, { path: saved.path })}`);
      else toast.error(fill(t.userSetupDownloadFailed, { reason: saved.error ?? t.commonError }));
    });
  return (
    <div>
      <SeedBox
        title={t.userSetupSeedPhrase}
        words={seedWords}
        shown={showSeed}
        hidden="mask"
        testId="usw-seed-words"
        actions={
          <>
            <button
              type="button"
              className="icon-button"
              title={t.userSetupCopySeed}
              onClick={async () => {
                if (await copyText(seedWords.join(" "))) toast.success(t.commonSuccess);
                else toast.error("Failed to copy");
              }}
            >
              <IconCopy />
            </button>
            <button type="button" className="icon-button" title={t.userSetupDownloadSeed} disabled={saving.running} data-testid="usw-download-seed" onClick={() => void download()}>
              <IconDownload />
            </button>
            <button
              type="button"
              className="icon-button"
              title={showSeed ? t.userSetupHideSeed : t.userSetupShowSeed}
              onClick={() => dispatch({ type: "toggleSeed" })}
              data-testid="usw-toggle-seed"
              data-autofocus
            >
              {showSeed ? <IconEyeOff /> : <IconEye />}
            </button>
          </>
        }
      />
      {confirmBox("I have saved the seed phrase in a safe and understandable place")}
    </div>
  );
}
