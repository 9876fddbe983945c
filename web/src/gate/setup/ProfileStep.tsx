import { useTranslation } from "../../i18n";
import { displayNameValid } from "../validation";
import type { EnterHandler, StepProps } from "./machine";

export function ProfileStep({ state, dispatch, onEnter }: StepProps & { onEnter: EnterHandler }) {
  const { t } = useTranslation();
  const { displayName } = state;
  return (
    <div className="field">
      <label htmlFor="usw-name" title={t.userSetupMin2Chars}>
        {t.userSetupDisplayName}
      </label>
      <input
        id="usw-name"
        autoFocus
        value={displayName}
        placeholder={`es. ${t.userSetupDisplayNamePlaceholder}`}
        className={displayName && !displayNameValid(displayName) ? "invalid" : ""}
        onChange={(e) => dispatch({ type: "displayName", value: e.target.value })}
        onKeyDown={onEnter}
      />
      <p className="hint">{t.userSetupMin2Chars}</p>
    </div>
  );
}
