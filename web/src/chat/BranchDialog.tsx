import type { ChatMessage } from "../lib/types";
import { branchEntries, preview } from "./sessions";
import { Overlay } from "./Overlay";

export function BranchDialog({
  messages,
  choose,
  close,
}: {
  messages: ChatMessage[];
  choose: (restartIndex: number) => void;
  close: () => void;
}) {
  return (
    <Overlay label="Choose Branch Point" close={close} testid="branch-dialog">
      <h2>Choose Branch Point</h2>
      <p className="muted small">Select where to restart the conversation</p>
      <div className="chat-branch-list">
        {branchEntries(messages).map(({ message, restartIndex }) => (
          <button type="button" key={message.id} className="chat-branch-entry" onClick={() => choose(restartIndex)}>
            <span className="chat-branch-kind">
              {message.role === "user" ? "Restart from your message" : "Restart from assistant response"}
            </span>
            <span className="chat-branch-text">{preview(message.content)}</span>
            <span className="muted small">{new Date(message.timestamp).toLocaleString()}</span>
          </button>
        ))}
      </div>
      <div className="chat-dialog-buttons">
        <button type="button" className="btn" onClick={close}>
          Cancel
        </button>
      </div>
    </Overlay>
  );
}
