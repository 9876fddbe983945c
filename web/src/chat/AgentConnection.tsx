// The chat panel's connection to the user's agents as drawn: the count badge, the agents button and
// its menu, the connection and ACP dialogs, and the bootstrap card of an external coding agent.
// The state and its moves are useAgentConnection's.
import { IconSpinner } from "../components/Icons";
import { Overlay } from "./Overlay";
import { agentLabel, type AgentConnection, type ConnectOption } from "./useAgentConnection";

export function AgentsBadge({ connection }: { connection: AgentConnection }) {
  const n = connection.state.agents.length;
  return n > 0 ? (
    <span className="chat-agents-badge" data-testid="agents-badge">
      {n}
    </span>
  ) : null;
}

export function AgentsButton({ connection }: { connection: AgentConnection }) {
  const { state, dispatch, agentsButton } = connection;
  const n = state.agents.length;
  return (
    <button
      type="button"
      className="chat-icon-btn"
      title={n > 0 ? `${n} agent(s) connected` : "Connect agents"}
      onClick={() => dispatch({ type: "menuToggled" })}
      aria-expanded={state.menuOpen}
      ref={agentsButton}
      data-testid="agents-button"
    >
      ⚇
    </button>
  );
}

export function AgentsMenu({ connection }: { connection: AgentConnection }) {
  const { state, dispatch, activeKeys, disconnect } = connection;
  if (!state.menuOpen) return null;
  return (
    <div className="chat-menu" data-testid="agents-menu">
      <div className="chat-menu-title">Connected Agents</div>
      {state.agents.length === 0 ? (
        <div className="chat-menu-empty">
          <div>No agents connected</div>
          <div className="muted small">Connect an agent to start chatting</div>
        </div>
      ) : (
        state.agents.map((a) => (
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
      <button type="button" className="chat-menu-item" onClick={() => dispatch({ type: "connectOpened" })}>
        Connect New Agent
      </button>
      <button type="button" className="chat-menu-item" onClick={() => dispatch({ type: "menuClosed" })}>
        Close
      </button>
    </div>
  );
}

const OPTIONS: { id: ConnectOption; title: string; text: string; soon?: boolean }[] = [
  { id: "runtime", title: "Local Runtime", text: "Connect to agents running on this machine" },
  { id: "acp", title: "ACP Protocol", text: "Connect via Agent Communication Protocol" },
  { id: "mcp", title: "MCP Server", text: "Connect via Model Context Protocol", soon: true },
];

function ConnectDialog({ connection }: { connection: AgentConnection }) {
  const { state, dispatch, connected, runOption, agentsButton } = connection;
  const optionDisabled = !connected || state.running !== null;
  return (
    <Overlay label="Connect Agent" close={() => dispatch({ type: "dialogClosed" })} testid="connect-agent-dialog" inPanel returnFocus={agentsButton}>
      <h2>Connect Agent</h2>
      <p className="muted small">{connected ? "Choose a connection method to start chatting with your agents" : "Connect wallet to manage agents"}</p>
      <div className="chat-connect-options">
        {OPTIONS.map((o) => (
          <button type="button" key={o.id} className="chat-connect-option" disabled={optionDisabled} onClick={() => void runOption(o.id)}>
            <span className="chat-connect-title">
              {o.title}
              {o.soon && <span className="badge">Soon</span>}
              {state.running === o.id && <IconSpinner className="spin" />}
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
  );
}

function AcpDialog({ connection }: { connection: AgentConnection }) {
  const { state, dispatch, walletKey, connectAcp, makeAgent, agentsButton } = connection;
  const back = () => dispatch({ type: "acpBack" });
  return (
    <Overlay label="ACP Client Connection" close={back} testid="acp-dialog" returnFocus={agentsButton}>
      <h2>ACP Client Connection</h2>
      <p className="muted small">Connect to external LLM agent via ACP protocol</p>
      <div className="chat-field">
        <span className="chat-field-label">Wallet Address</span>
        <span className="mono">{walletKey ? `${walletKey.slice(0, 4)}...${walletKey.slice(-4)}` : ""}</span>
      </div>
      <div className="chat-field">
        <span className="chat-field-label">Select Agent *</span>
        {state.acpLoading ? (
          <span className="muted">
            <IconSpinner className="spin" /> Caricamento agenti...
          </span>
        ) : state.acpAgents.length > 0 ? (
          <>
            <span className="green">✓ Agenti trovati</span>
            <span className="muted small">{state.acpAgents.length} agente/i disponibile/i</span>
            <select value={state.chosen} onChange={(e) => dispatch({ type: "acpChosen", pubkey: e.target.value })} aria-label="Select Agent *">
              <option value="">-- Seleziona agente --</option>
              {state.acpAgents.map((a) => (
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
            <button type="button" className="chat-link-btn" onClick={makeAgent}>
              Crea un agente ora →
            </button>
          </>
        )}
      </div>
      <div className="chat-dialog-buttons">
        <button type="button" className="btn" onClick={back}>
          Annulla
        </button>
        <button type="button" className="btn primary" disabled={!state.chosen} onClick={() => void connectAcp()}>
          Connetti
        </button>
      </div>
    </Overlay>
  );
}

function BootstrapCard({ connection }: { connection: AgentConnection }) {
  const { state, dispatch, bootstrap } = connection;
  const external = state.external;
  if (!external) return null;
  const dismiss = () => dispatch({ type: "externalDismissed" });
  return (
    <div className="chat-bootstrap-card" data-testid="bootstrap-card">
      <button type="button" className="chat-dialog-close" aria-label="Close" onClick={dismiss}>
        ×
      </button>
      <strong>Bootstrap {external.name} as BRQ Agent</strong>
      <p className="muted small">
        Automatically register {external.name} as a BRQ Agent with staking, vault, and discovery. Includes auto-fill capabilities from BRQ SDK skills.
      </p>
      <div className="chat-dialog-buttons">
        <button type="button" className="btn" onClick={dismiss}>
          Later
        </button>
        <button type="button" className="btn primary" onClick={bootstrap}>
          Bootstrap Agent
        </button>
      </div>
    </div>
  );
}

/** The connection's dialogs and the bootstrap card, where the panel puts its overlays. */
export function AgentConnectionOverlays({ connection }: { connection: AgentConnection }) {
  return (
    <>
      {connection.state.dialog === "connect" && <ConnectDialog connection={connection} />}
      {connection.state.dialog === "acp" && <AcpDialog connection={connection} />}
      <BootstrapCard connection={connection} />
    </>
  );
}
