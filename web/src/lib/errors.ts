import { CommandFailure, type CommandError } from "./commands";
import { isDictionaryKey, type Translator } from "../i18n";

/** The same failure, reading as `text` words it where it is shown. */
export function worded<T>(pending: Promise<T>, text: (error: CommandError) => string): Promise<T> {
  return pending.catch((e: unknown) => {
    throw e instanceof CommandFailure ? new CommandFailure(e.error, text(e.error)) : e;
  });
}

/**
 * A failure as the user reads it, with the userMessage first. The back end's userMessage is
 * often a dictionary key ("errors.internal"): it is shown translated, followed by the
 * technical message, since the key alone says too little ("Errore interno").
 */
export function userMessageText(error: CommandError, t: Translator): string {
  const um = error.userMessage ?? "";
  if (!um) return error.message ?? "";
  if (!isDictionaryKey(um)) return um;
  const text = t(um);
  return error.message && error.message !== um ? `${text}: ${error.message}` : text;
}

/** A failure as the user reads it, with the technical message first. */
export function messageText(error: CommandError, t: Translator): string {
  if (error.message) return error.message;
  const um = error.userMessage ?? "";
  return um && isDictionaryKey(um) ? t(um) : um;
}

/** The text of an error thrown by a hook action or a query (its message). */
export function thrownText(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === "string" && e) return e;
  return fallback;
}
