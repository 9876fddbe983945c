// The access gate's two first screens, drawn at build time (scripts/first-screens.mjs) as the
// markup the pages' first render makes, in every language. The back end puts the one it knows
// the user meets into the page, and the page shows it before its scripts have arrived; the first
// render then takes over (main.tsx). Never part of the pages' own scripts.
import { renderToStaticMarkup } from "react-dom/server";
import { Providers } from "../components/AppRoot";
import { LANGUAGES, loadLanguage, type Language } from "../i18n";
import { createQueryClient, queryKeys } from "../lib/queryClient";
import type { CurrentUserResponse, KeystoreStatus, UserProfile } from "../lib/types";
import { WalletGuard } from "./WalletGuard";

export type FirstScreen = "account" | "login";

/** Where the back end writes the login screen's user options (one per user, the active one selected). */
export const USER_OPTIONS_MARK = "<!--dravik:user-options-->";

// The user the login screen is drawn with; its option becomes USER_OPTIONS_MARK.
const SAMPLE: UserProfile = {
  id: "usr_00000000000000000000000000000000",
  displayName: "sample-user",
  createdAt: "2026-01-01T00:00:00Z",
  lastAccessedAt: "2026-01-01T00:00:00Z",
};

// After a start the signer holds no keystore: the gate asks for an account, or for a login.
const SIGNER: KeystoreStatus = { status: "uninitialized", isLocked: false, hasKeypair: false };

function markup(screen: FirstScreen, language: Language): string {
  const client = createQueryClient();
  if (screen === "account") {
    client.setQueryData<CurrentUserResponse>(queryKeys.userCurrent, { isAuthenticated: false });
  } else {
    client.setQueryData<CurrentUserResponse>(queryKeys.userCurrent, { activeUser: SAMPLE, isAuthenticated: false });
    client.setQueryData<UserProfile[]>(queryKeys.userList, [SAMPLE]);
  }
  client.setQueryData<KeystoreStatus>(queryKeys.signerStatus, SIGNER);
  const html = renderToStaticMarkup(
    <Providers client={client} language={language}>
      <WalletGuard>{null}</WalletGuard>
    </Providers>,
  );
  if (screen === "account") return html;
  const option = `<option value="${SAMPLE.id}" selected="">${SAMPLE.displayName}</option>`;
  if (!html.includes(option)) throw new Error("the login screen no longer lists its users as options");
  return html.replace(option, USER_OPTIONS_MARK);
}

/** Each screen's markup in every language. */
export async function firstScreens(): Promise<Record<FirstScreen, Record<Language, string>>> {
  const out = { account: {}, login: {} } as Record<FirstScreen, Record<Language, string>>;
  for (const { code } of LANGUAGES) {
    await loadLanguage(code);
    for (const screen of ["account", "login"] as const) out[screen][code] = markup(screen, code);
  }
  return out;
}
