import { LANGUAGES, isLanguage, useTranslation } from "../i18n";
import { useCluster, useSwitchCluster } from "../lib/hooks";
import { profileOf } from "../lib/config";
import { toast } from "../lib/toast";
import { IconChevronRight } from "./Icons";

const capitalise = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

export const CLUSTER_OPTIONS = [
  { value: "devnet", label: "Devnet" },
  { value: "mainnet", label: "Mainnet" },
  { value: "localnet", label: "Localnet" },
];

export function PageHeader({ section, title }: { section: string; title: string }) {
  const { language, setLanguage } = useTranslation();
  const cluster = profileOf(useCluster());
  const switchCluster = useSwitchCluster();
  const onCluster = async (value: string) => {
    try {
      await switchCluster.mutateAsync(value);
      toast.success(`Cluster switched to ${value}`);
    } catch (e) {
      toast.error(e instanceof Error && e.message ? e.message : "Failed to switch cluster");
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
        <select aria-label="Cluster" value={cluster} onChange={(e) => void onCluster(e.target.value)} data-testid="header-cluster">
          {CLUSTER_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              ● {o.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Lang"
          value={language}
          onChange={(e) => {
            if (isLanguage(e.target.value)) setLanguage(e.target.value);
          }}
          data-testid="header-language"
        >
          {LANGUAGES.map((l) => (
            <option key={l.code} value={l.code}>
              {l.flag} {l.code.toUpperCase()}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}
