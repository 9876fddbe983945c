// The panel's header: its title, its buttons and the menus they open.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { IconChat, IconPlus, IconSettings, IconX } from "../components/Icons";
import type { PanelSession } from "./sessions";
import { MODES, modeLabel, type Menu, type Mode } from "./panelState";
import { DANGEROUS_TOOLS } from "../lib/generated/tools";

/** `badge`, `agentsButton` and `agentsMenu` come from the agent connection; `children` are the open menu. */
export function ChatHeader({
  badge,
  agentsButton,
  agentsMenu,
  toggle,
  onNewChat,
  onClose,
  children,
}: {
  badge: ReactNode;
  agentsButton: ReactNode;
  agentsMenu: ReactNode;
  toggle: (menu: Exclude<Menu, "context">) => void;
  onNewChat: () => void;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <header className="chat-header">
      <div className="chat-header-title">
        <IconChat />
        <span>Chat</span>
        {badge}
      </div>
      <div className="chat-header-actions">
        {agentsButton}
        <button type="button" className="chat-icon-btn" title="New Chat" onClick={onNewChat} data-testid="new-chat">
          <IconPlus />
        </button>
        <button type="button" className="chat-icon-btn" title="Chat History" onClick={() => toggle("history")} data-testid="chat-history">
          ☰
        </button>
        <button type="button" className="chat-icon-btn" title="Settings" onClick={() => toggle("settings")} data-testid="chat-settings">
          <IconSettings />
        </button>
        <button type="button" className="chat-icon-btn" title="More Actions" onClick={() => toggle("more")} data-testid="chat-more">
          ⋯
        </button>
        <button type="button" className="chat-icon-btn" title="Close" onClick={onClose} data-testid="chat-close">
          <IconX />
        </button>
      </div>
      {agentsMenu}
      {children}
    </header>
  );
}

/** Height of one row of the history (px), fixed so that only the rows in view need drawing. */
export const HISTORY_ROW_PX = 32;
/** Rows drawn beyond each edge of the view: what a scroll or a Tab reaches before the next draw. */
const HISTORY_OVERSCAN = 8;
/** Rows assumed in view before the list has been laid out. */
const HISTORY_ROWS_AT_FIRST = 20;

/** The rows of a list of fixed-height rows that are in view of `box`, and the scroll that moves them. */
function useRowsInView(count: number, box: { current: HTMLElement | null }) {
  const [view, setView] = useState({ top: 0, height: HISTORY_ROWS_AT_FIRST * HISTORY_ROW_PX });
  useLayoutEffect(() => {
    const el = box.current;
    if (el && el.clientHeight > 0) setView({ top: el.scrollTop, height: el.clientHeight });
  }, [box]);
  const onScroll = () => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight || view.height });
  };
  const from = Math.max(0, Math.floor(view.top / HISTORY_ROW_PX) - HISTORY_OVERSCAN);
  const to = Math.min(count, Math.ceil((view.top + view.height) / HISTORY_ROW_PX) + HISTORY_OVERSCAN);
  return { from, to, onScroll };
}

export function HistoryMenu({
  sessions,
  currentId,
  renaming,
  pick,
  rename,
  storeRename,
  cancelRename,
  remove,
  close,
}: {
  sessions: PanelSession[];
  currentId: string | null;
  renaming: { id: string; title: string } | null;
  pick: (id: string) => void;
  /** Starts or edits the title being typed. */
  rename: (id: string, title: string) => void;
  storeRename: () => void;
  cancelRename: () => void;
  remove: (id: string) => void;
  close: () => void;
}) {
  // A long history draws the rows in view only: a thousand rows cost every frame of the panel.
  const box = useRef<HTMLDivElement>(null);
  const { from, to, onScroll } = useRowsInView(sessions.length, box);
  return (
    <div className="chat-menu" data-testid="history-menu">
      <div className="chat-menu-title">Recent Sessions</div>
      <div className="chat-history-rows" ref={box} onScroll={onScroll} data-testid="history-rows">
        <div style={{ height: from * HISTORY_ROW_PX }} />
        {sessions.slice(from, to).map((s) =>
          renaming?.id === s.id ? (
            <input
              key={s.id}
              className="chat-rename"
              autoFocus
              value={renaming.title}
              aria-label="Rename"
              onChange={(e) => rename(s.id, e.target.value)}
              onBlur={storeRename}
              onKeyDown={(e) => {
                if (e.key === "Enter") storeRename();
                else if (e.key === "Escape") cancelRename();
              }}
            />
          ) : (
            <div key={s.id} className={`chat-menu-row chat-session-row${s.id === currentId ? " current" : ""}`}>
              <button type="button" className="chat-session-title" onClick={() => pick(s.id)}>
                {s.title}
              </button>
              <span className="chat-row-actions">
                <button type="button" className="chat-link-btn" onClick={() => rename(s.id, s.title)}>
                  Rename
                </button>
                <button type="button" className="chat-link-btn danger" onClick={() => remove(s.id)}>
                  Delete
                </button>
              </span>
            </div>
          ),
        )}
        <div style={{ height: (sessions.length - to) * HISTORY_ROW_PX }} />
      </div>
      <button type="button" className="chat-menu-item" onClick={close}>
        Close
      </button>
    </div>
  );
}

/** The mode tabs, in the settings menu and under the input alike. */
export function ModeButtons({ mode, setMode }: { mode: Mode; setMode: (m: Mode) => void }) {
  return (
    <>
      {MODES.map((m) => (
        <button type="button" key={m} className={mode === m ? "active" : ""} onClick={() => setMode(m)}>
          {modeLabel(m)}
        </button>
      ))}
    </>
  );
}

export function SettingsMenu({ mode, setMode, clearAll, close }: { mode: Mode; setMode: (m: Mode) => void; clearAll: () => void; close: () => void }) {
  return (
    <div className="chat-menu" data-testid="settings-menu">
      <div className="chat-menu-title-row">
        <span className="chat-menu-title">Chat Settings</span>
        <button type="button" className="chat-link-btn" onClick={close}>
          Close
        </button>
      </div>
      <div className="chat-menu-label">Mode</div>
      <div className="chat-mode-buttons">
        <ModeButtons mode={mode} setMode={setMode} />
      </div>
      <div className="chat-menu-label">Dangerous Tools</div>
      <div className="muted small" data-testid="dangerous-tools">
        Confirmation required for: {DANGEROUS_TOOLS.join(", ")}
      </div>
      <button type="button" className="chat-menu-item danger" onClick={clearAll}>
        Clear All Sessions
      </button>
    </div>
  );
}

export function MoreMenu({ exportConversation, close }: { exportConversation: () => void; close: () => void }) {
  return (
    <div className="chat-menu" data-testid="more-menu">
      <button type="button" className="chat-menu-item" onClick={exportConversation}>
        Export Conversation
      </button>
      <button type="button" className="chat-menu-item" onClick={close}>
        Close
      </button>
    </div>
  );
}
