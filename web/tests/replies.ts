// The fakes' answers in the back end's own forms, typed by the generated command list: the data
// a command replies with, bare or in the envelope as its row says.
import { REPLY_KINDS, type CommandName, type Commands } from "../src/lib/generated/commands";

export type ReplyData<N extends CommandName> = Commands[N]["reply"];
export type Args<N extends CommandName> = Commands[N]["args"];

export const REQ_ID = "00000000-0000-4000-8000-000000000000";

export function reply<N extends CommandName>(cmd: N, data: ReplyData<N>, elapsedMs = 1): unknown {
  return REPLY_KINDS[cmd] === "envelope" ? { reqId: REQ_ID, data, elapsedMs } : data;
}
