import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "../i18n";
import { useGateShownMark, useSigner, useUser } from "../lib/hooks";
import { ProductMark } from "../shell/ProductMark";
import { LanguageSelector } from "./LanguageSelector";
import { LoginScreen } from "./LoginScreen";
import { ParticleBackground } from "./ParticleBackground";
import { UserSetupWizard } from "./UserSetupWizard";
import { WalletSetupModal } from "./WalletSetupModal";

type GateDecision = "loading" | "account" | "keystore" | "login" | "app";

interface GateInputs {
  userLoading: boolean;
  signerLoading: boolean;
  hasUsers: boolean;
  signerStatus: string;
}

/**
 * What the gate shows. With users present, a signer that holds no keystore yet (the state
 * after every restart) asks for a login: user_switch selects and unlocks that user's keystore.
 */
export function decideGate(i: GateInputs): GateDecision {
  if (i.userLoading || i.signerLoading) return "loading";
  if (!i.hasUsers) return "account";
  if (i.signerStatus === "uninitialized" || i.signerStatus === "locked") return "login";
  return "app";
}

type Pinned = null | "account-screen" | "keystore-screen" | "account-dialog" | "restore-dialog";

function LoadingScreen() {
  const { t } = useTranslation();
  return (
    <div className="gate-loading" role="status">
      <div className="spinner" />
      <p>{t.walletLoadingKeyStore}</p>
    </div>
  );
}

function Backdrop({ children, top }: { children: ReactNode; top?: RefObject<HTMLDivElement> }) {
  useGateShownMark();
  return (
    <div className="gate-backdrop">
      <ParticleBackground />
      <div className="gate-top" ref={top}>
        <ProductMark />
        <LanguageSelector />
      </div>
      <div className="gate-center">{children}</div>
    </div>
  );
}

export function WalletGuard({ children }: { children: ReactNode }) {
  const user = useUser();
  const signer = useSigner();
  const [pinned, setPinned] = useState<Pinned>(null);
  const decision = decideGate({
    userLoading: user.isLoading,
    signerLoading: signer.isLoading,
    hasUsers: user.hasUsers,
    signerStatus: signer.status,
  });

  // A wizard stays until it closes itself, whatever the readings do meanwhile.
  useEffect(() => {
    if (pinned) return;
    if (decision === "account") setPinned("account-screen");
    else if (decision === "keystore") setPinned("keystore-screen");
  }, [decision, pinned]);

  const screen: Pinned | GateDecision = pinned ?? decision;
  const release = () => setPinned(null);
  // The language can be chosen from the keyboard while a wizard holds the focus.
  const top = useRef<HTMLDivElement>(null);
  const companions = [top];

  if (screen === "loading") return <LoadingScreen />;
  if (screen === "account" || screen === "account-screen") {
    return (
      <Backdrop top={top}>
        <UserSetupWizard open onClose={release} asScreen companions={companions} />
      </Backdrop>
    );
  }
  if (screen === "keystore" || screen === "keystore-screen") {
    return (
      <Backdrop>
        <WalletSetupModal
          open
          onClose={release}
          onReady={() => {
            void signer.refetch();
          }}
        />
      </Backdrop>
    );
  }
  // A restore offered to a new user makes a new user: the account wizard with the phrase. The
  // keystore wizard would replace the keystore of the user who logged out last.
  if (screen === "login" || screen === "account-dialog" || screen === "restore-dialog") {
    return (
      <Backdrop top={top}>
        <LoginScreen onCreateAccount={() => setPinned("account-dialog")} onRestore={() => setPinned("restore-dialog")} />
        {screen === "account-dialog" && <UserSetupWizard open onClose={release} companions={companions} />}
        {screen === "restore-dialog" && <UserSetupWizard open onClose={release} initialSeedMode="restore" companions={companions} />}
      </Backdrop>
    );
  }
  return <>{children}</>;
}
