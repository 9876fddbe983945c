// Where the user writes: the attachment chips, the context menu, the text and its send button,
// the mode tabs and the counter.
import { useRef, useState, type Dispatch, type KeyboardEvent, type SetStateAction } from "react";
import { useTranslation } from "../i18n";
import { IconSpinner } from "../components/Icons";
import type { Attachment } from "./useAgentConnection";
import { ModeButtons } from "./ChatHeader";
import type { Mode } from "./panelState";
import { uuid } from "./sessions";

export const MAX_INPUT = 4000;

export function ChatInput({
  streaming,
  attachments,
  setAttachments,
  contextOpen,
  toggleContext,
  closeMenu,
  mode,
  setMode,
  send,
}: {
  streaming: boolean;
  attachments: Attachment[];
  setAttachments: Dispatch<SetStateAction<Attachment[]>>;
  contextOpen: boolean;
  toggleContext: () => void;
  closeMenu: () => void;
  mode: Mode;
  setMode: (m: Mode) => void;
  send: (text: string) => void;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const inputRef = useRef<HTMLTextAreaElement>(null);

  const submit = () => {
    if (streaming || !text.trim()) return;
    const raw = text;
    setText("");
    setAttachments([]);
    inputRef.current?.focus();
    send(raw);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      submit();
    }
  };

  const addFile = () => {
    setAttachments((a) => {
      const n = a.length + 1;
      return [...a, { id: uuid(), type: "file", name: `src-${n}.rs`, path: `/src/file-${n}.rs` }];
    });
    closeMenu();
  };
  const addAgent = () => {
    setAttachments((a) => [...a, { id: uuid(), type: "agent", name: "Agent Context", agentPubkey: "BRQ..." }]);
    closeMenu();
  };

  return (
    <div className="chat-input-area">
      {attachments.length > 0 && (
        <div className="chat-chips">
          {attachments.map((a, i) => (
            <span className="chat-chip" key={`${a.id}-${i}`} data-testid="chat-chip">
              <span aria-hidden="true">{a.type === "file" ? "📄" : "🤖"}</span>
              {a.name}
              <button type="button" aria-label={`Remove ${a.name}`} onClick={() => setAttachments((list) => list.filter((x) => x !== a))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="chat-input-row">
        <div className="chat-context">
          <button type="button" className="chat-icon-btn" title="Add context" onClick={toggleContext}>
            @
          </button>
          {contextOpen && (
            <div className="chat-menu up" data-testid="context-menu">
              <button type="button" className="chat-menu-item" onClick={addFile}>
                Attach File
              </button>
              <button type="button" className="chat-menu-item" onClick={addAgent}>
                Attach Agent
              </button>
              <button type="button" className="chat-menu-item" onClick={closeMenu}>
                Cancel
              </button>
            </div>
          )}
        </div>
        <textarea
          ref={inputRef}
          className="chat-input"
          rows={2}
          value={text}
          placeholder={t("copilot.askCopilot")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          data-testid="chat-input"
        />
        <button type="button" className="chat-send" title="Send" disabled={!text.trim() || streaming} onClick={submit} data-testid="chat-send">
          {streaming ? <IconSpinner className="spin" /> : "➤"}
        </button>
      </div>
      <div className="chat-input-foot">
        <div className="chat-modes">
          <ModeButtons mode={mode} setMode={setMode} />
        </div>
        <span className="muted small" data-testid="chat-counter">
          {streaming ? "Generating..." : `${text.length}/${MAX_INPUT}`}
        </span>
      </div>
      <div className="chat-footer muted small">
        <span>Local</span>
        <span>Default Approvals</span>
        {streaming && <IconSpinner className="spin" />}
      </div>
    </div>
  );
}
