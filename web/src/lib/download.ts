import { listen } from "./commands";
import type { DownloadFinished } from "./types";

/** What became of a file a page offered to save, from the shell's event "download_finished". */
interface DownloadOutcome {
  ok: boolean;
  path: string;
  error: string | null;
}
const DOWNLOAD_TIMEOUT_MS = 20_000;

/**
 * Offers a text file to save and waits for the shell to say where it went, so that the page's
 * message follows what really happened. The shell saves it in the user's download folder and
 * never over an existing file.
 */
export async function saveTextFile(filename: string, text: string, timeoutMs = DOWNLOAD_TIMEOUT_MS): Promise<DownloadOutcome> {
  let settle: (o: DownloadOutcome) => void = () => undefined;
  const outcome = new Promise<DownloadOutcome>((resolve) => {
    settle = resolve;
  });
  let stop: (() => void) | null = null;
  try {
    stop = await listen("download_finished", (e) => {
      const p: Partial<DownloadFinished> = e.payload ?? {};
      settle({ ok: p.ok === true, path: typeof p.path === "string" ? p.path : "", error: typeof p.error === "string" ? p.error : null });
    });
  } catch (e) {
    return { ok: false, path: "", error: e instanceof Error ? e.message : String(e) };
  }
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const timer = setTimeout(() => settle({ ok: false, path: "", error: "no answer from the application" }), timeoutMs);
  try {
    const a = document.createElement("a");
    a.href = url;
    a.download = filename;
    document.body.appendChild(a);
    a.click();
    a.remove();
    return await outcome;
  } finally {
    clearTimeout(timer);
    stop?.();
    // The shell has read the blob by the time it reports.
    URL.revokeObjectURL(url);
  }
}
