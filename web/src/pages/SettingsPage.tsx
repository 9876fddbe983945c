import { useTranslation } from "../i18n";
import { PageHeader } from "../components/PageHeader";
import { IconNetwork, IconSettings, IconShield, IconWallet } from "../components/Icons";
import { useSettingsPage, type Tab } from "./settings/useSettingsPage";
import { GeneralTab } from "./settings/GeneralTab";
import { NetworkTab } from "./settings/NetworkTab";
import { WalletsTab } from "./settings/WalletsTab";
import { SecurityTab, UnlockDialog } from "./settings/SecurityTab";

export function SettingsPage() {
  const { t } = useTranslation();
  const page = useSettingsPage();
  const { tab, unlockOpen } = page.state;
  const tabs: { id: Tab; label: string; icon: JSX.Element }[] = [
    { id: "general", label: t.settingsTabGeneral, icon: <IconSettings /> },
    { id: "network", label: t.settingsTabNetwork, icon: <IconNetwork /> },
    { id: "wallets", label: t.settingsTabWallets, icon: <IconWallet /> },
    { id: "security", label: t.settingsTabSecurity, icon: <IconShield /> },
  ];

  return (
    <div className="page" data-testid="settings-page">
      <PageHeader section="settings" title={t.settingsTitle} />
      <div className="tabs" role="tablist">
        {tabs.map((x) => (
          <button
            key={x.id}
            type="button"
            role="tab"
            aria-selected={tab === x.id}
            className={tab === x.id ? "active" : ""}
            onClick={() => page.dispatch({ type: "tab", value: x.id })}
            data-tab={x.id}
          >
            {x.icon} {x.label}
          </button>
        ))}
      </div>

      {tab === "general" && <GeneralTab page={page} />}
      {tab === "network" && <NetworkTab page={page} />}
      {tab === "wallets" && <WalletsTab page={page} />}
      {tab === "security" && <SecurityTab page={page} />}
      {unlockOpen && <UnlockDialog page={page} />}
    </div>
  );
}
