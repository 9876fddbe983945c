import { useState } from "react";
import { LANGUAGES, fill, isLanguage, useTranslation } from "../i18n";
import { useCluster, useSwitchCluster } from "../lib/hooks";
import { profileOf } from "../lib/config";
import { toast } from "../lib/toast";
import { IconChevronRight, IconPlus, IconUpload } from "./Icons";
import { DotSelect } from "./DotSelect";
import { ImportAgentDialog } from "./ImportAgentDialog";
import { BootstrapWizard } from "../wizard/BootstrapWizard";
import "../pages/agents.css";

const capitalise = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

export const CLUSTER_OPTIONS = [
  { value: "devnet", label: "Devnet", dot: "#a855f7" },
  { value: "mainnet", label: "Mainnet", dot: "#22c55e" },
  { value: "localnet", label: "Localnet", dot: "#f59e0b" },
];

export function PageHeader({ section, title }: { section: string; title: string }) {
  const { t, language, setLanguage } = useTranslation();
  const cluster = profileOf(useCluster());
  const switchCluster = useSwitchCluster();
  const [wizardOpen, setWizardOpen] = useState(false);
  const [wizardStep, setWizardStep] = useState(0);
  const [importOpen, setImportOpen] = useState(false);

  const onCluster = async (value: string) => {
    try {
      await switchCluster.mutateAsync(value);
      toast.success(fill(t.headerClusterSwitched, { cluster: value }));
    } catch (e) {
      toast.error(e instanceof Error && e.message ? e.message : t.headerClusterSwitchFailed);
    }
  };

  return (
    <div className="page-header" data-testid="page-header">
      <div>
        <div className="breadcrumb">
          Dravik <IconChevronRight size={12} /> {capitalise(section)}
        </div>
        <h1>{capitalise(title)}</h1>
      </div>
      <div className="page-header-controls">
        <DotSelect
          label={t.headerClusterPlaceholder}
          placeholder={t.headerClusterPlaceholder}
          value={cluster}
          options={CLUSTER_OPTIONS}
          onChange={(v) => void onCluster(v)}
          testId="header-cluster"
        />
        <DotSelect
          label={t.headerLangName}
          placeholder={t.headerLangPlaceholder}
          value={language}
          options={LANGUAGES.map((l) => ({ value: l.code, label: `${l.flag} ${l.code.toUpperCase()}` }))}
          onChange={(v) => {
            if (isLanguage(v)) setLanguage(v).catch(() => {});
          }}
          testId="header-language"
        />
        <button
          type="button"
          className="btn primary small"
          data-testid="header-create-agent"
          onClick={() => {
            setWizardStep(0);
            setWizardOpen(true);
          }}
        >
          <IconPlus size={14} /> {t.createAgent}
        </button>
        <button type="button" className="btn small" data-testid="header-import-agent" onClick={() => setImportOpen(true)}>
          <IconUpload size={14} /> {t.importAgent}
        </button>
        <button type="button" className="btn ghost small" disabled title={t.headerDemoUnavailable} data-testid="header-demo">
          {t.demo}
        </button>
      </div>
      <BootstrapWizard open={wizardOpen} step={wizardStep} onStepChange={setWizardStep} onClose={() => setWizardOpen(false)} />
      <ImportAgentDialog open={importOpen} onClose={() => setImportOpen(false)} />
    </div>
  );
}
