import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { redirectOf } from "./app/routes";
import { loadLanguage, readStoredLanguage } from "./i18n";
import type { GateReadings } from "./startup/gateReadings";
import { keepInput, repeatPresses, restoreInput } from "./startup/keptInput";
import { createQueryClient, primeGateReadings } from "./lib/queryClient";

// How long the first render waits for the gate's readings and the language: past it, the gate
// shows its loading screen until they come.
const READINGS_WAIT_MS = 1_000;

/**
 * Draws the document (every route's HTML page starts this one; the router draws the route it was
 * loaded on). The first render waits for the readings the document's first script sent and for
 * the chosen language's texts, so that the gate draws its own screen at once, in that language;
 * the page's loading screen stands meanwhile.
 */
export function start(readings: GateReadings) {
  const el = document.getElementById("root");
  if (!el) throw new Error("missing #root");
  const root = createRoot(el);
  const client = createQueryClient();
  // A path that names no page ("/index.html", where the window opens) is replaced before the
  // first render, as the router would replace it after that render: the first one draws the page.
  const to = redirectOf(window.location.pathname, window.location.search);
  if (to) window.history.replaceState(null, "", to);
  let rendered = false;
  // The render runs in this task rather than a later one, and its effects with it.
  const render = () => {
    if (rendered) return;
    rendered = true;
    // The first screen the page may already show (and what the user typed there) is taken over.
    const kept = keepInput(el);
    flushSync(() =>
      root.render(
        <StrictMode>
          <App client={client} />
        </StrictMode>,
      ),
    );
    flushSync(() => {
      restoreInput(el, kept);
      repeatPresses(el, kept);
    });
    // When the scripts hold the screen (read by the benchmarks beside the screen's first frame).
    performance.mark("dravik:first-render");
  };
  // The stored language's texts come too (Italian is in already; a failed fetch leaves Italian).
  const language = loadLanguage(readStoredLanguage()).catch(() => {});
  void Promise.all([primeGateReadings(client, readings), language]).then(render);
  window.setTimeout(render, READINGS_WAIT_MS);
}
