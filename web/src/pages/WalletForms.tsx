// The wallet page's two forms, each keeping its own fields for as long as the page is shown:
// closing a form (Cancel or a success) clears what was typed, and its cluster stays for the next
// opening.
import { useState, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { fill, useTranslation } from "../i18n";
import { useSingleFlight, type useWalletBalance } from "../lib/hooks";
import { rememberLoadedWallet } from "../lib/loadedWallet";
import { importWithPicker } from "../lib/commands";
import { thrownText, userMessageText } from "../lib/errors";
import { toast } from "../lib/toast";
import { CLUSTER_OPTIONS } from "../components/PageHeader";

type WalletCalls = ReturnType<typeof useWalletBalance>;

interface FormProps {
  wb: WalletCalls;
  open: boolean;
  onClose: () => void;
}

function ClusterSelect({ value, onChange, id }: { value: string; onChange: (v: string) => void; id: string }) {
  return (
    <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
      {CLUSTER_OPTIONS.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

// A form card of the page: its title and own fields, the cluster field, then the submit button
// (disabled while the command runs) and the cancel button.
function WalletForm({
  kind,
  title,
  cluster,
  onCluster,
  submit,
  busy,
  onSubmit,
  onCancel,
  children,
}: {
  kind: "create" | "import";
  title: string;
  cluster: string;
  onCluster: (v: string) => void;
  submit: string;
  busy: boolean;
  onSubmit: () => void;
  onCancel: () => void;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const clusterId = kind === "create" ? "cw-cluster" : "iw-cluster";
  return (
    <section className="card" data-testid={`${kind}-wallet-form`}>
      <h2>{title}</h2>
      {children}
      <div className="field">
        <label htmlFor={clusterId}>Cluster</label>
        <ClusterSelect id={clusterId} value={cluster} onChange={onCluster} />
      </div>
      <div className="row-buttons">
        <button type="button" className="btn primary" disabled={busy} onClick={onSubmit} data-testid={`${kind}-wallet-submit`}>
          {submit}
        </button>
        <button type="button" className="btn ghost" onClick={onCancel}>
          {t.walletPageCancel}
        </button>
      </div>
    </section>
  );
}

export function CreateWalletForm({ wb, open, onClose }: FormProps) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [cluster, setCluster] = useState("devnet");
  const flight = useSingleFlight();
  const close = () => {
    setName("");
    onClose();
  };

  const onCreate = () => flight.run(async () => {
    const trimmed = name.trim();
    if (!trimmed) {
      toast.error(t.walletPageNameRequired);
      return;
    }
    try {
      const w = await wb.createWallet(trimmed, cluster);
      toast.success(fill(t.walletPageCreated, { name: w?.name ?? trimmed }));
      close();
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  });

  if (!open) return null;
  return (
    <WalletForm
      kind="create"
      title={t.walletPageCreateTitle}
      cluster={cluster}
      onCluster={setCluster}
      submit={flight.running ? t.walletPageCreating : t.walletPageCreate}
      busy={flight.running}
      onSubmit={() => void onCreate()}
      onCancel={close}
    >
      <div className="field">
        <label htmlFor="cw-name">{t.walletPageName}</label>
        <input id="cw-name" value={name} placeholder={t.walletPageCreateNamePlaceholder} onChange={(e) => setName(e.target.value)} />
      </div>
    </WalletForm>
  );
}

export function ImportWalletForm({ wb, open, onClose }: FormProps) {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  const [cluster, setCluster] = useState("devnet");
  // The typed path and the file dialog import through one flight: one import at a time.
  const flight = useSingleFlight();
  const close = () => {
    setPath("");
    setName("");
    onClose();
  };

  const imported = (shown: string) => {
    toast.success(fill(t.walletPageImported, { name: shown }));
    close();
  };
  // A wallet needs a name whether its key file is typed or picked in the file dialog.
  const nameGiven = (): string | null => {
    const trimmed = name.trim();
    if (!trimmed) toast.error(t.walletPageNameRequired);
    return trimmed || null;
  };
  const onImport = () => flight.run(async () => {
    const keyPath = path.trim();
    if (!keyPath) {
      toast.error(t.walletPagePathRequired);
      return;
    }
    const walletName = nameGiven();
    if (!walletName) return;
    try {
      const w = await wb.importWallet(walletName, keyPath, cluster);
      imported(w?.name ?? walletName);
    } catch (e) {
      toast.error(thrownText(e, t.commonError));
    }
  });
  const onBrowse = () => flight.run(async () => {
    const walletName = nameGiven();
    if (!walletName) return;
    const r = await importWithPicker(walletName, cluster);
    if (r.ok) {
      rememberLoadedWallet(r.value?.id);
      await Promise.all([qc.invalidateQueries({ queryKey: ["wallets"] }), qc.invalidateQueries({ queryKey: ["wallet"] })]);
      imported(r.value?.name ?? walletName);
    } else if (r.error.code !== "E_CANCELLED") {
      toast.error(userMessageText(r.error, t));
    }
  });

  if (!open) return null;
  return (
    <WalletForm
      kind="import"
      title={t.walletPageImportTitle}
      cluster={cluster}
      onCluster={setCluster}
      submit={flight.running ? t.walletPageImporting : t.walletPageImport}
      busy={flight.running}
      onSubmit={() => void onImport()}
      onCancel={close}
    >
      <div className="field">
        <label htmlFor="iw-path">{t.walletPageKeypairPath}</label>
        <div className="input-with-button">
          <input id="iw-path" value={path} placeholder="~/.config/quorvel-dravik/keys/mio.json" onChange={(e) => setPath(e.target.value)} />
          <button type="button" className="btn ghost small" disabled={flight.running} onClick={() => void onBrowse()} data-testid="import-browse">
            {t.walletPageBrowse}
          </button>
        </div>
      </div>
      <div className="field">
        <label htmlFor="iw-name">{t.walletPageName}</label>
        <input id="iw-name" value={name} placeholder={t.walletPageImportNamePlaceholder} onChange={(e) => setName(e.target.value)} />
      </div>
    </WalletForm>
  );
}
