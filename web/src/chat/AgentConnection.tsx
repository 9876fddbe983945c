// The chat panel's connection to the user's agents: the known-agents list, the connection and ACP
// dialogs, the connected-agents menu, the look-out for external coding agents among the local
// runtimes, and the chips of agents announced by the set-up wizard.
import { useEscapeKey } from "../lib/keys";
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { useNavigate } from "react-router-dom";
import { agentCalls, runtimeCommands } from "../lib/commands";
import { userMessageText, worded } from "../lib/errors";
import { useTranslation, type Translator } from "../i18n";
import { useWallet } from "../lib/hooks";
import { toast } from "../lib/toast";
import type { AgentDescriptor } from "../lib/types";
import { IconSpinner } from "../components/Icons";
import { Overlay } from "./Overlay";
import { ACP_MODEL_STORAGE_KEY } from "./sessions";

export interface Attachment {
  id: string;
  type: "file" | "agent";
  name: string;
  path?: string;
  agentPubkey?: string;
}

interface ExternalAgent {
  name: string;
  type: "claude-code" | "codex" | "opencode";
}

type AgentRecord = Pick<AgentDescriptor, "pubkey"> & { name?: string };

const AGENT_CREATED_EVENT = "quorvel:agent-created";

function agentLabel(a: { name?: string | null; pubkey: string }): string {
  return a.name ? a.name : `Agent ${a.pubkey.slice(0, 8)}`;
}

function agentChip(pubkey: string, name?: string | null): Attachment {
  return { id: `agent_${pubkey}`, type: "agent", name: agentLabel({ name, pubkey }), agentPubkey: pubkey };
}

/** agent_list, with a failure thrown as the text the user reads. */
async function loadAgents(t: Translator): Promise<AgentRecord[]> {
  return ((await worded(agentCalls.list(), (e) => userMessageText(e, t))) ?? []) as AgentRecord[];
}

const texts = (r: { agentPubkey?: unknown; state?: unknown }) =>
  `${typeof r.agentPubkey === "string" ? r.agentPubkey : ""} ${typeof r.state === "string" ? r.state : ""}`.toLowerCase();

/** The first kind of external agent that any runtime names, tested kind by kind. */
export function detectExternalAgent(runtimes: unknown[]): ExternalAgent | null {
  if (runtimes.length === 0) return null;
  const all = runtimes.map((r) => texts((r ?? {}) as { agentPubkey?: unknown; state?: unknown }));
  if (all.some((s) => s.includes("claude"))) return { name: "Claude Code", type: "claude-code" };
  if (all.some((s) => s.includes("codex"))) return { name: "OpenAI Codex", type: "codex" };
  if (all.some((s) => s.includes("opencode"))) return { name: "OpenCode", type: "opencode" };
  return { name: "External LLM Agent", type: "claude-code" };
}

async function findExternalAgent(): Promise<ExternalAgent | null> {
  try {
    const r = await runtimeCommands.list();
    return r.ok && Array.isArray(r.value) ? detectExternalAgent(r.value) : null;
  } catch {
    return null;
  }
}

type Option = "runtime" | "acp" | "mcp";

const CONNECT_OFFERED_KEY = "quorvel-connect-agent-offered";

/** True the first time it is asked in this start of the application. */
function claimStartOffer(): boolean {
  try {
    if (window.sessionStorage.getItem(CONNECT_OFFERED_KEY)) return false;
    window.sessionStorage.setItem(CONNECT_OFFERED_KEY, "1");
  } catch {
    // No session storage: the panel stays mounted across routes, so this is still once per document.
  }
  return true;
}

export function useAgentConnection(
  attachments: Attachment[],
  setAttachments: Dispatch<SetStateAction<Attachment[]>>,
) {
  const wallet = useWallet();
  const navigate = useNavigate();
  const { t } = useTranslation();
  const tRef = useRef(t);
  tRef.current = t;
  const connected = wallet.isConnected;
  const connectedRef = useRef(connected);
  connectedRef.current = connected;
  const [agents, setAgents] = useState<AgentRecord[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  useEscapeKey(menuOpen, () => setMenuOpen(false));
  // The dialogs opened from the menu give the focus back here: their opener went with the menu.
  const agentsButton = useRef<HTMLButtonElement>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [running, setRunning] = useState<Option | null>(null);
  const [acpOpen, setAcpOpen] = useState(false);
  const [acpAgents, setAcpAgents] = useState<AgentRecord[]>([]);
  const [acpLoading, setAcpLoading] = useState(false);
  const [chosen, setChosen] = useState("");
  const [external, setExternal] = useState<ExternalAgent | null>(null);

  const reload = useCallback(async () => {
    try {
      setAgents(await loadAgents(tRef.current));
    } catch (e) {
      console.error("Failed to load agents:", e);
    }
  }, []);

  // Start: the known agents, then the connection dialog when there are none, once per start
  // of the application (a reload keeps the session's storage; a new start has none).
  useEffect(() => {
    let live = true;
    const offer = () => {
      if (claimStartOffer()) setDialogOpen(true);
    };
    loadAgents(tRef.current)
      .then((list) => {
        if (!live) return;
        setAgents(list);
        if (list.length === 0) offer();
      })
      .catch((e) => {
        console.error("Failed to load agents:", e);
        if (live) offer();
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const onCreated = (e: Event) => {
      const d = ((e as CustomEvent).detail ?? {}) as { agentId?: string; agentName?: string };
      if (typeof d.agentId !== "string" || !d.agentId) return;
      const chip = agentChip(d.agentId, d.agentName);
      setAttachments((list) => [...list, chip]);
      toast.success(`Agente "${d.agentName ?? chip.name}" connesso automaticamente!`);
      void reload();
    };
    window.addEventListener(AGENT_CREATED_EVENT, onCreated);
    return () => window.removeEventListener(AGENT_CREATED_EVENT, onCreated);
  }, [reload, setAttachments]);

  const openAcp = async () => {
    setDialogOpen(false);
    setAcpOpen(true);
    setAcpLoading(true);
    try {
      setAcpAgents(await loadAgents(tRef.current));
    } catch (e) {
      console.error("Failed to load agents:", e);
      setAcpAgents([]);
    } finally {
      setAcpLoading(false);
    }
  };

  const runOption = async (option: Option) => {
    if (!connectedRef.current) {
      toast.error("Connect wallet first");
      return;
    }
    if (option === "acp") {
      void openAcp();
      return;
    }
    if (option === "mcp") {
      toast.info("MCP server connection - coming soon");
      setDialogOpen(false);
      return;
    }
    setRunning("runtime");
    const r = await runtimeCommands.list();
    setRunning(null);
    if (r.ok) {
      const n = Array.isArray(r.value) ? r.value.length : 0;
      if (n > 0) toast.success(`Connected to ${n} local runtime(s)`);
      else toast.info("No local runtime found. Start runtime first.");
    } else {
      toast.error(`Runtime error: ${userMessageText(r.error, tRef.current)}`);
    }
    setDialogOpen(false);
  };

  const connectAcp = async () => {
    window.localStorage.setItem(ACP_MODEL_STORAGE_KEY, chosen);
    setAcpOpen(false);
    setDialogOpen(false);
    if (!connectedRef.current) {
      toast.error("Connect wallet first");
      return;
    }
    try {
      const list = await loadAgents(tRef.current);
      if (list.length > 0) {
        toast.success(`Connected to ${list.length} agent(s) via ACP`);
        setAgents(list);
        const chip = agentChip(list[0].pubkey, list[0].name);
        setAttachments((a) => [...a, chip]);
        toast.info(`Agent "${chip.name}" attached to chat`);
      }
      const found = await findExternalAgent();
      if (found) setExternal(found);
    } catch (e) {
      toast.error(`Connection failed: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const disconnect = (pubkey: string) => {
    setAttachments((a) => a.filter((x) => !(x.type === "agent" && x.agentPubkey === pubkey)));
    void reload();
    toast.success("Agent disconnected");
  };

  const activeKeys = new Set(attachments.filter((a) => a.type === "agent").map((a) => a.agentPubkey));

  const badge =
    agents.length > 0 ? (
      <span className="chat-agents-badge" data-testid="agents-badge">
        {agents.length}
      </span>
    ) : null;

  const button = (
    <button
      type="button"
      className="chat-icon-btn"
      title={agents.length > 0 ? `${agents.length} agent(s) connected` : "Connect agents"}
      onClick={() => setMenuOpen((o) => !o)}
      aria-expanded={menuOpen}
      ref={agentsButton}
      data-testid="agents-button"
    >
      ⚇
    </button>
  );

  const menu = menuOpen ? (
    <div className="chat-menu" data-testid="agents-menu">
      <div className="chat-menu-title">Connected Agents</div>
      {agents.length === 0 ? (
        <div className="chat-menu-empty">
          <div>No agents connected</div>
          <div className="muted small">Connect an agent to start chatting</div>
        </div>
      ) : (
        agents.map((a) => (
          <div className="chat-menu-row" key={a.pubkey}>
            <div className="chat-menu-agent">
              <span>{agentLabel(a)}</span>
              <span className="muted small mono">{a.pubkey.slice(0, 12)}...</span>
            </div>
            {activeKeys.has(a.pubkey) && <span className="badge ok">Active</span>}
            <button type="button" className="chat-link-btn" onClick={() => disconnect(a.pubkey)}>
              Disconnect
            </button>
          </div>
        ))
      )}
      <button
        type="button"
        className="chat-menu-item"
        onClick={() => {
          setMenuOpen(false);
          setDialogOpen(true);
        }}
      >
        Connect New Agent
      </button>
      <button type="button" className="chat-menu-item" onClick={() => setMenuOpen(false)}>
        Close
      </button>
    </div>
  ) : null;

  const optionDisabled = !connected || running !== null;
  const options: { id: Option; title: string; text: string; soon?: boolean }[] = [
    { id: "runtime", title: "Local Runtime", text: "Connect to agents running on this machine" },
    { id: "acp", title: "ACP Protocol", text: "Connect via Agent Communication Protocol" },
    { id: "mcp", title: "MCP Server", text: "Connect via Model Context Protocol", soon: true },
  ];

  const walletKey = wallet.pubkey ?? "";
  const overlays = (
    <>
      {dialogOpen && (
        <Overlay label="Connect Agent" close={() => setDialogOpen(false)} testid="connect-agent-dialog" inPanel returnFocus={agentsButton}>
          <h2>Connect Agent</h2>
          <p className="muted small">
            {connected ? "Choose a connection method to start chatting with your agents" : "Connect wallet to manage agents"}
          </p>
          <div className="chat-connect-options">
            {options.map((o) => (
              <button
                type="button"
                key={o.id}
                className="chat-connect-option"
                disabled={optionDisabled}
                onClick={() => void runOption(o.id)}
              >
                <span className="chat-connect-title">
                  {o.title}
                  {o.soon && <span className="badge">Soon</span>}
                  {running === o.id && <IconSpinner className="spin" />}
                </span>
                <span className="muted small">{o.text}</span>
              </button>
            ))}
          </div>
          <div className="chat-notice">
            <strong>One Agent per Wallet</strong>
            <span className="muted small">Each wallet can have one agent. Create a new wallet to manage multiple agents.</span>
          </div>
        </Overlay>
      )}
      {acpOpen && (
        <Overlay
          label="ACP Client Connection"
          close={() => {
            setAcpOpen(false);
            setDialogOpen(true);
          }}
          testid="acp-dialog"
          returnFocus={agentsButton}
        >
          <h2>ACP Client Connection</h2>
          <p className="muted small">Connect to external LLM agent via ACP protocol</p>
          <div className="chat-field">
            <span className="chat-field-label">Wallet Address</span>
            <span className="mono">{walletKey ? `${walletKey.slice(0, 4)}...${walletKey.slice(-4)}` : ""}</span>
          </div>
          <div className="chat-field">
            <span className="chat-field-label">Select Agent *</span>
            {acpLoading ? (
              <span className="muted">
                <IconSpinner className="spin" /> Caricamento agenti...
              </span>
            ) : acpAgents.length > 0 ? (
              <>
                <span className="green">✓ Agenti trovati</span>
                <span className="muted small">{acpAgents.length} agente/i disponibile/i</span>
                <select value={chosen} onChange={(e) => setChosen(e.target.value)} aria-label="Select Agent *">
                  <option value="">-- Seleziona agente --</option>
                  {acpAgents.map((a) => (
                    <option key={a.pubkey} value={a.pubkey}>
                      {agentLabel(a)}
                    </option>
                  ))}
                </select>
              </>
            ) : (
              <>
                <span className="error-text">✗ Nessun agente ACP trovato</span>
                <span className="muted small">Devi prima registrare un agente BRQ. Usa il wizard di creazione agente.</span>
                <button
                  type="button"
                  className="chat-link-btn"
                  onClick={() => {
                    setAcpOpen(false);
                    toast.info("Navigate to My Agents page to create an agent");
                  }}
                >
                  Crea un agente ora →
                </button>
              </>
            )}
          </div>
          <div className="chat-dialog-buttons">
            <button
              type="button"
              className="btn"
              onClick={() => {
                setAcpOpen(false);
                setDialogOpen(true);
              }}
            >
              Annulla
            </button>
            <button type="button" className="btn primary" disabled={!chosen} onClick={() => void connectAcp()}>
              Connetti
            </button>
          </div>
        </Overlay>
      )}
      {external && (
        <div className="chat-bootstrap-card" data-testid="bootstrap-card">
          <button type="button" className="chat-dialog-close" aria-label="Close" onClick={() => setExternal(null)}>
            ×
          </button>
          <strong>Bootstrap {external.name} as BRQ Agent</strong>
          <p className="muted small">
            Automatically register {external.name} as a BRQ Agent with staking, vault, and discovery. Includes auto-fill
            capabilities from BRQ SDK skills.
          </p>
          <div className="chat-dialog-buttons">
            <button type="button" className="btn" onClick={() => setExternal(null)}>
              Later
            </button>
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                setExternal(null);
                navigate("/agents/new");
              }}
            >
              Bootstrap Agent
            </button>
          </div>
        </div>
      )}
    </>
  );

  return { agents, badge, button, menu, overlays, closeMenu: () => setMenuOpen(false) };
}
