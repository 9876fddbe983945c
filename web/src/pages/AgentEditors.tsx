// The agent page's edit fields. Each keeps its own values, taken from the agent when the editing
// opens and dropped when it closes: the registry cannot store them.
import { useState, type ReactNode } from "react";
import { IconX } from "../components/Icons";

export interface CapabilityRow {
  id: string;
  description: string;
  protocolId: string;
  version: string;
}

export interface PricingRow {
  tierId: string;
  pricePerCall: string;
  rateLimit: number;
  tokenType: "sol" | "spl";
  splMint: string;
}

const EMPTY_CAPABILITY: CapabilityRow = { id: "", description: "", protocolId: "", version: "" };
const EMPTY_PRICING: PricingRow = { tierId: "", pricePerCall: "1000", rateLimit: 100, tokenType: "sol", splMint: "" };

/** "12abc" is 12, "abc" is 0. */
export function rateOf(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

// An edit list: its rows, each with a remove button, then the new row's fields and the button that
// adds the draft (once its key is filled). It keeps the rows and the draft.
function EditList<T>({
  testId,
  addTestId,
  initial,
  empty,
  filled,
  row,
  fields,
}: {
  testId: string;
  addTestId: string;
  initial: () => T[];
  empty: T;
  filled: (draft: T) => boolean;
  row: (item: T) => ReactNode;
  fields: (draft: T, edit: (change: Partial<T>) => void) => ReactNode;
}) {
  const [rows, setRows] = useState<T[]>(initial);
  const [draft, setDraft] = useState<T>(empty);
  return (
    <>
      <ul className="edit-rows" data-testid={testId}>
        {rows.map((item, i) => (
          <li key={i}>
            {row(item)}
            <button type="button" className="icon-button" aria-label="Rimuovi" onClick={() => setRows(rows.filter((_, j) => j !== i))}>
              <IconX size={14} />
            </button>
          </li>
        ))}
      </ul>
      <div className="add-row">
        {fields(draft, (change) => setDraft({ ...draft, ...change }))}
        <button
          type="button"
          className="btn small"
          data-testid={addTestId}
          onClick={() => {
            if (!filled(draft)) return;
            setRows([...rows, draft]);
            setDraft(empty);
          }}
        >
          Aggiungi
        </button>
      </div>
    </>
  );
}

/** The name and description, as they stood when the editing opened. */
export function DetailsFields({ name: shownName, description: shownDescription }: { name: string; description: string }) {
  const [name, setName] = useState(shownName);
  const [description, setDescription] = useState(shownDescription);
  return (
    <>
      <div className="field">
        <label htmlFor="edit-name">Nome</label>
        <input id="edit-name" value={name} onChange={(e) => setName(e.target.value)} />
      </div>
      <div className="field">
        <label htmlFor="edit-desc">Descrizione</label>
        <textarea id="edit-desc" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
      </div>
    </>
  );
}

/** The capabilities, starting from the ids the profile lists. */
export function CapabilitiesEditor({ shown }: { shown: { id: string }[] }) {
  return (
    <EditList<CapabilityRow>
      testId="edit-capabilities"
      addTestId="add-capability"
      initial={() => shown.map((c) => ({ ...EMPTY_CAPABILITY, id: c.id }))}
      empty={EMPTY_CAPABILITY}
      filled={(c) => c.id.trim() !== ""}
      row={(c) => (
        <>
          <span className="mono">{c.id}</span>
          {c.description && <span className="muted">— {c.description}</span>}
        </>
      )}
      fields={(draft, edit) => (
        <>
          <div className="field">
            <label htmlFor="cap-id">ID</label>
            <input id="cap-id" placeholder="es. swap, summarize" value={draft.id} onChange={(e) => edit({ id: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="cap-desc">Descrizione</label>
            <input id="cap-desc" placeholder="Opzionale" value={draft.description} onChange={(e) => edit({ description: e.target.value })} />
          </div>
        </>
      )}
    />
  );
}

/** The pricing tiers, starting empty. */
export function PricingEditor() {
  return (
    <EditList<PricingRow>
      testId="edit-pricing"
      addTestId="add-tier"
      initial={() => []}
      empty={EMPTY_PRICING}
      filled={(p) => p.tierId.trim() !== ""}
      row={(p) => (
        <>
          <strong>{p.tierId}</strong>
          <span>{p.pricePerCall} lamports/call</span>
          <span className="muted">limit: {p.rateLimit}/min</span>
          <span className="muted">token: {p.tokenType}</span>
        </>
      )}
      fields={(draft, edit) => (
        <>
          <div className="field">
            <label htmlFor="tier-id">Tier ID</label>
            <input id="tier-id" placeholder="es. basic" value={draft.tierId} onChange={(e) => edit({ tierId: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="tier-price">Price (lamports)</label>
            <input id="tier-price" value={draft.pricePerCall} onChange={(e) => edit({ pricePerCall: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="tier-rate">Rate/min</label>
            <input id="tier-rate" type="number" value={draft.rateLimit} onChange={(e) => edit({ rateLimit: rateOf(e.target.value) })} />
          </div>
          <div className="field">
            <label htmlFor="tier-token">Token</label>
            <select id="tier-token" value={draft.tokenType} onChange={(e) => edit({ tokenType: e.target.value === "spl" ? "spl" : "sol" })}>
              <option value="sol">SOL</option>
              <option value="spl">SPL</option>
            </select>
          </div>
        </>
      )}
    />
  );
}
