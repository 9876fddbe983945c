#!/usr/bin/python3
"""How soon a streamed chat chunk is on screen after its event reaches the page, in the real
window, with the real assistant back end and the loopback chat-completion service.

The page already shows a long conversation (markdown, code, lists), so a chunk's redraw has the
whole panel around it. A listener registered before the panel's own sees each
"chat_stream_event" first and notes the time; from there:
- panel: the first animation frame after the panel's message holds the chunk's text;
- baseline, same event, same frame clock: the first animation frame after the listener itself
  wrote the chunk into a bare element (the cost of waiting for a frame, with no page logic).
Each chunk carries a marker; medians over every chunk of every answer, and their ratio.

usage: bench/chat_bench.py BUILD_DIR [--answers N] [--chunks N] [--gap-ms N]
"""

import argparse
import json
import statistics
import sys

sys.dont_write_bytecode = True  # importing the walks leaves no cache beside them
from pathlib import Path

root = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "tests" / "e2e" / "harness"))
sys.path.insert(0, str(root / "tests" / "e2e" / "pages"))
import walks  # noqa: E402
from chat_walks import ChatPeer  # noqa: E402
from dravik_driver import AppSession, poll  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402

PROBE_JS = r"""
const probe = { arrived: {}, panel: {}, bare: {}, dom: {} };
window.__chatProbe = probe;
const bare = document.createElement("div");
bare.style.cssText = "position:fixed;left:0;bottom:0;width:1px;height:1px;overflow:hidden;opacity:0.01";
document.body.appendChild(bare);
const pending = [];
const markerOf = (text) => { const m = /\u27e6(\d+)\u27e7/.exec(text || ""); return m ? m[1] : null; };
const lastAnswer = () => {
  const a = document.querySelectorAll('[data-testid="chat-msg-assistant"]');
  return a.length ? a[a.length - 1].textContent : "";
};
new MutationObserver(() => {
  if (!pending.length) return;
  const text = lastAnswer();
  while (pending.length && text.includes("\u27e6" + pending[0] + "\u27e7")) {
    const id = pending.shift();
    probe.dom[id] = performance.now();
    requestAnimationFrame((t) => { probe.panel[id] = performance.now(); });
  }
}).observe(document.querySelector('[data-testid="chat-messages"]'), { subtree: true, childList: true, characterData: true });
window.__DRAVIK__.listen("chat_stream_event", (e) => {
  const id = markerOf(e.payload && e.payload.chunk);
  if (id === null) return;
  probe.arrived[id] = performance.now();
  pending.push(id);
  bare.textContent += e.payload.chunk;
  requestAnimationFrame(() => { probe.bare[id] = performance.now(); });
}).then(() => arguments[0](true));
"""


def conversation(pairs):
    """A stored session of earlier questions and markdown answers."""
    messages = []
    for i in range(pairs):
        at = "2026-01-01T10:%02d:00.000Z" % (i % 60)
        messages.append({"id": "u%d" % i, "role": "user", "content": "Domanda %d sui wallet" % i, "timestamp": at})
        messages.append({"id": "a%d" % i, "role": "assistant", "timestamp": at, "content":
                         "## Risposta %d\nEcco `wallet.list` e i passi:\n- primo\n- secondo\n"
                         "```ts\nconst w = await wallet.list();\nconsole.log(w.length);\n```\nFine." % i})
    return [{"id": "00000000-0000-4000-8000-00000000be00", "title": "Bench", "createdAt": messages[0]["timestamp"],
             "updatedAt": messages[-1]["timestamp"], "messages": messages}]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--answers", type=int, default=3)
    parser.add_argument("--chunks", type=int, default=40)
    parser.add_argument("--gap-ms", type=int, default=40)
    parser.add_argument("--history", type=int, default=30, help="question and answer pairs already shown")
    args = parser.parse_args()
    binary = str(Path(args.build_dir, "quorvel-dravik").resolve())
    walks.OPTIONS.app = binary

    with SolanaRpcPeer() as rpc, ChatPeer() as chat:
        env = {"SOLANA_RPC_URL": rpc.url, "LLM_BASE_URL": chat.url, "LLM_MODEL": "bench",
               "OPENAI_API_KEY": "", "ANTHROPIC_API_KEY": "", "XAI_API_KEY": "", "OLLAMA_HOST": ""}
        with AppSession(binary, timeout=60, env=env) as app:
            steps = walks.PageWalk("test_no_page_is_a_placeholder")
            steps.app = app
            steps.create_account("Bench")
            app.execute("localStorage.setItem('quorvel-chat-sessions-v3', arguments[0]);",
                        json.dumps(conversation(args.history)))
            panel, bare, dom = [], [], []
            for n in range(args.answers):
                # A fresh document each time, with the stored conversation; the connection dialog
                # that a user without agents meets opens once per start, and is closed if it is up.
                steps.open("settings")
                app.wait_css('[data-testid="chat-input"]', 30)
                if app.find_all('[data-testid="connect-agent-dialog"] .chat-dialog-close'):
                    app.click('[data-testid="connect-agent-dialog"] .chat-dialog-close')
                poll(lambda: not app.find_all('[data-testid="connect-agent-dialog"]'), 10, message="the dialog to close")
                base = n * args.chunks
                chat.control("queue", replies=[{"stream": [{"text": "\u27e6%d\u27e7 parola%d " % (base + k, k)}
                                                           for k in range(args.chunks)], "delay_ms": args.gap_ms}])
                app.execute_async(PROBE_JS)
                app.wait_css('[data-testid="chat-input"]').type("Misura %d" % n)
                app.click('[data-testid="chat-send"]')
                probe = poll(lambda: (lambda p: p if len(p["panel"]) >= args.chunks else None)(
                    app.execute("return window.__chatProbe;")), 120, interval=0.2, message="every chunk on screen")
                for k in range(base, base + args.chunks):
                    key = str(k)
                    t0 = probe["arrived"][key]
                    panel.append(probe["panel"][key] - t0)
                    bare.append(probe["bare"][key] - t0)
                    dom.append(probe["dom"][key] - t0)
                poll(lambda: app.text('[data-testid="chat-counter"]').endswith("/4000"), 60, message="the answer to end")

    med = statistics.median
    print("chunks measured: %d (%d answers x %d chunks, %d ms apart, %d earlier exchanges shown)"
          % (len(panel), args.answers, args.chunks, args.gap_ms, args.history))
    print("event -> panel DOM updated   median %.2f ms  p90 %.2f ms" % (med(dom), sorted(dom)[int(len(dom) * 0.9)]))
    print("event -> panel frame         median %.2f ms  p90 %.2f ms" % (med(panel), sorted(panel)[int(len(panel) * 0.9)]))
    print("event -> bare element frame  median %.2f ms  (baseline, same run)" % med(bare))
    print("ratio panel / baseline       %.2f" % (med(panel) / med(bare) if med(bare) > 0 else float("nan")))
    print("target: panel frame <= 16 ms: %s" % ("met" if med(panel) <= 16 else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
