// How a failed account creation reads on the confirm step.
import type { DictKey } from "../../i18n/it";

/**
 * The plain words for a creation's failure text: the system keyring (the paranoid profile keeps
 * the passphrase there) failed or did not answer, or something else did.
 */
export function creationFailureKey(message: string): DictKey {
  return /\bKeyring (init|write):/.test(message) ? "userSetupCreateFailedKeyring" : "userSetupCreateFailedOther";
}
