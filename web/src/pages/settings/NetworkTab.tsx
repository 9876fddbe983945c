import { fill, useTranslation } from "../../i18n";
import { toast } from "../../lib/toast";
import { copyText } from "../../components/clipboard";
import { CLUSTER_OPTIONS } from "../../components/PageHeader";
import { IconCopy } from "../../components/Icons";
import type { SettingsPageModel } from "./useSettingsPage";

export function NetworkTab({ page }: { page: SettingsPageModel }) {
  const { t } = useTranslation();
  const { cluster, rpcUrl, programId, registry } = page;
  return (
    <section className="card">
      <h2>{t.settingsNetworkTitle}</h2>
      <div className="field">
        <label htmlFor="st-cluster">{t.settingsActiveCluster}</label>
        <select id="st-cluster" value={cluster} onChange={(e) => void page.onCluster(e.target.value)} data-testid="settings-cluster">
          {CLUSTER_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label htmlFor="st-rpc">RPC URL</label>
        <div className="input-with-button">
          <input id="st-rpc" readOnly className="mono" value={rpcUrl} data-testid="settings-rpc" />
          <button
            type="button"
            className="icon-button"
            title={t.walletPageCopy}
            onClick={async () => {
              if (await copyText(rpcUrl)) toast.success(t.settingsRpcCopied);
              else toast.error(t.walletPageCopyFailed);
            }}
          >
            <IconCopy />
          </button>
        </div>
      </div>
      <div className="field">
        <label htmlFor="st-program">Program ID</label>
        <input id="st-program" readOnly className="mono" value={programId} data-testid="settings-program" />
      </div>
      {registry && (
        <p className="hint" data-testid="registry-differs">
          {fill(t.settingsRegistryDiffers, { cluster: registry.cluster, rpcUrl: registry.rpcUrl })}
        </p>
      )}
    </section>
  );
}
