// The fake back end with the assistant's side: events to the page's listeners, streamed exchanges
// that stay open until the test ends them, confirmations and the session store.
import type { DravikBridge } from "../src/lib/bridge";
import type { ChatSession } from "../src/lib/types";
import { FakeBackend } from "./fakeBackend";

type Handler = (e: { event: string; payload: unknown; id: number }) => void;

export interface Exchange {
  input: Record<string, unknown>;
  finish: (error?: unknown) => void;
}

export class ChatBackend extends FakeBackend {
  private handlers = new Map<number, { event: string; fn: Handler }>();
  private nextId = 1;
  exchanges: Exchange[] = [];
  agents: { pubkey: string; name: string }[] = [];
  storedSessions = new Set<string>();
  /** What the assistant's store answers to chat_get_session, by session id. */
  sessionRecords = new Map<string, ChatSession>();
  pendingConfirmations = new Set<string>();
  listenFails = false;

  constructor() {
    super();
    this.users.push({ id: "usr_1", displayName: "Ada", passphrase: "Secret1!pass" });
    this.activeUserId = "usr_1";
    this.signer = "unlocked";
  }

  bridge(): DravikBridge {
    return {
      invoke: (cmd, args = {}) => this.chatInvoke(cmd, args),
      listen: async (event, fn) => {
        if (this.listenFails) throw new Error("event plugin refused");
        const id = this.nextId++;
        this.handlers.set(id, { event, fn: fn as Handler });
        return () => this.handlers.delete(id);
      },
    };
  }

  listenerCount(event: string): number {
    return [...this.handlers.values()].filter((h) => h.event === event).length;
  }

  emit(event: string, payload: unknown) {
    for (const h of [...this.handlers.values()]) if (h.event === event) h.fn({ event, payload, id: 0 });
  }

  chunk(sessionId: string, messageId: string, chunk: string, done = false, extra: Record<string, unknown> = {}) {
    this.emit("chat_stream_event", { sessionId, messageId, chunk, done, ...extra });
  }

  get lastExchange(): Exchange {
    return this.exchanges[this.exchanges.length - 1];
  }

  private chatInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.overrides.has(cmd)) return this.invoke(cmd, args);
    switch (cmd) {
      case "chat_send_message_streaming": {
        this.calls.push({ cmd, args });
        const input = args.input as Record<string, unknown>;
        this.storedSessions.add(String(input.sessionId));
        return new Promise((resolve, reject) => {
          this.exchanges.push({ input, finish: (error) => (error === undefined ? resolve(null) : reject(error)) });
        });
      }
      case "chat_send_tool_confirmation": {
        this.calls.push({ cmd, args });
        const id = String(args.toolCallId);
        if (!this.pendingConfirmations.delete(`${String(args.messageId)}/${id}`)) {
          return Promise.reject({ code: "E_NOT_FOUND", message: `Tool confirmation ${id} not found`, userMessage: "errors.notFound", recoverable: true });
        }
        return Promise.resolve(null);
      }
      case "chat_delete_session": {
        this.calls.push({ cmd, args });
        const id = String(args.sessionId);
        if (!this.storedSessions.delete(id)) {
          return Promise.reject({ code: "E_NOT_FOUND", message: `Session ${id} not found`, userMessage: "errors.notFound", recoverable: true });
        }
        return Promise.resolve(null);
      }
      case "chat_get_session": {
        this.calls.push({ cmd, args });
        const id = String(args.sessionId);
        const s = this.sessionRecords.get(id);
        if (!s) return Promise.reject({ code: "E_NOT_FOUND", message: `Session ${id} not found`, userMessage: "errors.notFound", recoverable: true });
        return Promise.resolve(structuredClone(s));
      }
      case "agent_list":
        this.calls.push({ cmd, args });
        return Promise.resolve({ reqId: "r", data: this.agents, elapsedMs: 1 });
      default:
        return this.invoke(cmd, args);
    }
  }

  /** Raises a confirmation the way the assistant does before a dangerous tool. */
  confirm(toolCallId: string, tool: string, args: unknown = {}, messageId = "m-1") {
    this.pendingConfirmations.add(`${messageId}/${toolCallId}`);
    this.emit("tool_confirmation", { messageId, toolCallId, tool, args, dangerous: true, description: `Execute ${tool}` });
  }
}
