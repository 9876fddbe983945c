// The chat panel's connection to the user's agents as one state and the moves between them: the
// known agents, the menu, which dialog is open (the choice of a connection, or the ACP client's),
// the option under way, the ACP client's list and choice, and the external coding agent found
// among the local runtimes. AgentConnection.tsx draws it.
import { useCallback, useEffect, useReducer, useRef, type Dispatch, type SetStateAction } from "react";
import { useNavigate } from "react-router-dom";
import { agentCalls, runtimeCommands } from "../lib/commands";
import { userMessageText, worded } from "../lib/errors";
import { useTranslation, type Translator } from "../i18n";
import { useWallet } from "../lib/hooks";
import { useEscapeKey } from "../lib/keys";
import { toast } from "../lib/toast";
import type { AgentDescriptor } from "../lib/types";
import { ACP_MODEL_STORAGE_KEY } from "./sessions";

export interface Attachment {
  id: string;
  type: "file" | "agent";
  name: string;
  path?: string;
  agentPubkey?: string;
}

export interface ExternalAgent {
  name: string;
  type: "claude-code" | "codex" | "opencode";
}

export type AgentRecord = Pick<AgentDescriptor, "pubkey"> & { name?: string };

export type ConnectOption = "runtime" | "acp" | "mcp";

export interface ConnectionState {
  agents: AgentRecord[];
  menuOpen: boolean;
  /** The dialog shown: the choice of a connection method, the ACP client's, or none. */
  dialog: "none" | "connect" | "acp";
  /** The option whose work is under way. */
  running: ConnectOption | null;
  acpAgents: AgentRecord[];
  acpLoading: boolean;
  /** The agent chosen in the ACP dialog; kept when the dialog is opened again. */
  chosen: string;
  /** The external coding agent offered for bootstrap, once found. */
  external: ExternalAgent | null;
}

export type ConnectionAction =
  | { type: "agentsLoaded"; agents: AgentRecord[] }
  /** The start's offer of the connection dialog, when no agent is known. */
  | { type: "offered" }
  | { type: "menuToggled" }
  | { type: "menuClosed" }
  /** "Connect New Agent" in the menu. */
  | { type: "connectOpened" }
  | { type: "dialogClosed" }
  | { type: "optionStarted"; option: ConnectOption }
  /** The option's work is over, and the dialog with it. */
  | { type: "optionEnded" }
  | { type: "acpOpened" }
  | { type: "acpLoaded"; agents: AgentRecord[] }
  | { type: "acpChosen"; pubkey: string }
  /** Back from the ACP dialog to the choice of a method. */
  | { type: "acpBack" }
  /** Out of every dialog: the ACP connection was asked for, or the user went to make an agent. */
  | { type: "dialogsLeft" }
  | { type: "externalFound"; external: ExternalAgent }
  | { type: "externalDismissed" };

export const initialConnection: ConnectionState = {
  agents: [],
  menuOpen: false,
  dialog: "none",
  running: null,
  acpAgents: [],
  acpLoading: false,
  chosen: "",
  external: null,
};

export function connectionReducer(s: ConnectionState, a: ConnectionAction): ConnectionState {
  switch (a.type) {
    case "agentsLoaded":
      return { ...s, agents: a.agents };
    case "offered":
      return s.dialog === "none" ? { ...s, dialog: "connect" } : s;
    case "menuToggled":
      return { ...s, menuOpen: !s.menuOpen };
    case "menuClosed":
      return s.menuOpen ? { ...s, menuOpen: false } : s;
    case "connectOpened":
      return { ...s, menuOpen: false, dialog: "connect" };
    case "dialogClosed":
    case "dialogsLeft":
      return { ...s, dialog: "none" };
    case "optionStarted":
      return { ...s, running: a.option };
    case "optionEnded":
      return { ...s, running: null, dialog: "none" };
    case "acpOpened":
      return { ...s, dialog: "acp", acpLoading: true };
    case "acpLoaded":
      return { ...s, acpAgents: a.agents, acpLoading: false };
    case "acpChosen":
      return { ...s, chosen: a.pubkey };
    case "acpBack":
      return { ...s, dialog: "connect" };
    case "externalFound":
      return { ...s, external: a.external };
    case "externalDismissed":
      return { ...s, external: null };
  }
}

const AGENT_CREATED_EVENT = "quorvel:agent-created";

export function agentLabel(a: { name?: string | null; pubkey: string }): string {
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

export function useAgentConnection(attachments: Attachment[], setAttachments: Dispatch<SetStateAction<Attachment[]>>) {
  const wallet = useWallet();
  const navigate = useNavigate();
  const { t } = useTranslation();
  const tRef = useRef(t);
  tRef.current = t;
  const connected = wallet.isConnected;
  const connectedRef = useRef(connected);
  connectedRef.current = connected;
  const [state, dispatch] = useReducer(connectionReducer, initialConnection);
  useEscapeKey(state.menuOpen, () => dispatch({ type: "menuClosed" }));
  // The dialogs opened from the menu give the focus back here: their opener went with the menu.
  const agentsButton = useRef<HTMLButtonElement>(null);

  const reload = useCallback(async () => {
    try {
      dispatch({ type: "agentsLoaded", agents: await loadAgents(tRef.current) });
    } catch (e) {
      console.error("Failed to load agents:", e);
    }
  }, []);

  // Start: the known agents, then the connection dialog when there are none, once per start
  // of the application (a reload keeps the session's storage; a new start has none).
  useEffect(() => {
    let live = true;
    const offer = () => {
      if (claimStartOffer()) dispatch({ type: "offered" });
    };
    loadAgents(tRef.current)
      .then((list) => {
        if (!live) return;
        dispatch({ type: "agentsLoaded", agents: list });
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
    dispatch({ type: "acpOpened" });
    let list: AgentRecord[] = [];
    try {
      list = await loadAgents(tRef.current);
    } catch (e) {
      console.error("Failed to load agents:", e);
    }
    dispatch({ type: "acpLoaded", agents: list });
  };

  const runOption = async (option: ConnectOption) => {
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
      dispatch({ type: "dialogClosed" });
      return;
    }
    dispatch({ type: "optionStarted", option: "runtime" });
    const r = await runtimeCommands.list();
    if (r.ok) {
      const n = Array.isArray(r.value) ? r.value.length : 0;
      if (n > 0) toast.success(`Connected to ${n} local runtime(s)`);
      else toast.info("No local runtime found. Start runtime first.");
    } else {
      toast.error(`Runtime error: ${userMessageText(r.error, tRef.current)}`);
    }
    dispatch({ type: "optionEnded" });
  };

  const connectAcp = async () => {
    window.localStorage.setItem(ACP_MODEL_STORAGE_KEY, state.chosen);
    dispatch({ type: "dialogsLeft" });
    if (!connectedRef.current) {
      toast.error("Connect wallet first");
      return;
    }
    try {
      const list = await loadAgents(tRef.current);
      if (list.length > 0) {
        toast.success(`Connected to ${list.length} agent(s) via ACP`);
        dispatch({ type: "agentsLoaded", agents: list });
        const chip = agentChip(list[0].pubkey, list[0].name);
        setAttachments((a) => [...a, chip]);
        toast.info(`Agent "${chip.name}" attached to chat`);
      }
      const found = await findExternalAgent();
      if (found) dispatch({ type: "externalFound", external: found });
    } catch (e) {
      toast.error(`Connection failed: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const disconnect = (pubkey: string) => {
    setAttachments((a) => a.filter((x) => !(x.type === "agent" && x.agentPubkey === pubkey)));
    void reload();
    toast.success("Agent disconnected");
  };

  const makeAgent = () => {
    dispatch({ type: "dialogsLeft" });
    toast.info("Navigate to My Agents page to create an agent");
  };

  const bootstrap = () => {
    dispatch({ type: "externalDismissed" });
    navigate("/agents/new");
  };

  const activeKeys = new Set(attachments.filter((a) => a.type === "agent").map((a) => a.agentPubkey));

  return {
    state,
    dispatch,
    connected,
    walletKey: wallet.pubkey ?? "",
    activeKeys,
    agentsButton,
    runOption,
    connectAcp,
    disconnect,
    makeAgent,
    bootstrap,
    closeMenu: () => dispatch({ type: "menuClosed" }),
  };
}

export type AgentConnection = ReturnType<typeof useAgentConnection>;
