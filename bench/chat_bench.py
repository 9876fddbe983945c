#!/usr/bin/python3
"""How soon a streamed chat chunk is on screen after its event reaches the page, in the real
window, with the real assistant back end and the loopback chat-completion service.

The panel already shows a long conversation (markdown, code, lists; 1,000 earlier exchanges by
default), so a chunk's redraw has the whole panel around it. A listener registered before the
panel's own sees each "chat_stream_event" first and notes the time; the figure is the end of the
first frame after the panel's message holds the chunk's text (its animation frame, then that
frame's style, layout and painting, which end before the next task runs).

Baseline from the same run, interleaved with the panel's answers: the same stream, started the
same way, on the not-found page, where the listener writes each chunk into a bare element and
nothing else is drawn: the same event, timed to the end of the frame that shows it, without the
panel's frames to wait for. Each chunk carries a marker; medians over every chunk of every
answer, and their ratio.

usage: bench/chat_bench.py BUILD_DIR [--answers N] [--chunks N] [--gap-ms N] [--history N,...]
"""

import argparse
import json
import os
import statistics
import sys

sys.dont_write_bytecode = True  # importing the walks leaves no cache beside them
from pathlib import Path

root = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "tests" / "e2e" / "harness"))
from dravik_driver import AppSession, poll  # noqa: E402
from loopback_peer import ChatPeer  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402

# Marks the end of the frame that follows: a task posted from its animation frame runs once the
# frame's style, layout and painting are done.
END_OF_FRAME_JS = r"""
const endOfFrame = (note) => requestAnimationFrame(() => {
  const ch = new MessageChannel();
  ch.port1.onmessage = () => note(performance.now());
  ch.port2.postMessage(null);
});
"""

# panel: true to time the panel's message, false to time a bare element on a page without it.
PROBE_JS = END_OF_FRAME_JS + r"""
const [panel, done] = arguments;
const probe = { arrived: {}, shown: {}, dom: {} };
window.__chatProbe = probe;
const markerOf = (text) => { const m = /\u27e6(\d+)\u27e7/.exec(text || ""); return m ? m[1] : null; };
const pending = [];
let bare = null;
if (panel) {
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
      endOfFrame((t) => { probe.shown[id] = t; });
    }
  }).observe(document.querySelector('[data-testid="chat-messages"]'), { subtree: true, childList: true, characterData: true });
} else {
  bare = document.createElement("div");
  bare.style.cssText = "position:fixed;left:0;bottom:0;width:20rem;height:3rem;overflow:hidden";
  document.body.appendChild(bare);
}
window.__DRAVIK__.listen("chat_stream_event", (e) => {
  const id = markerOf(e.payload && e.payload.chunk);
  if (id === null) return;
  probe.arrived[id] = performance.now();
  if (panel) { pending.push(id); return; }
  bare.textContent = e.payload.chunk;
  probe.dom[id] = performance.now();
  endOfFrame((t) => { probe.shown[id] = t; });
}).then(() => done(true));
"""

# Starts a streamed exchange from the page without the panel (the baseline's page).
SEND_JS = r"""
const [sessionId, content, done] = arguments;
window.__DRAVIK__.invoke("chat_send_message_streaming", { input: {
  sessionId, content, enableTools: false, enableCode: false,
  contextSnapshot: { currentRoute: "/404", walletPubkey: null, cluster: "devnet", signerStatus: "unlocked",
    agentCount: 0, activeAgentIds: [], sidecarIds: [], pendingPayments: 0, pendingReceipts: 0,
    runtimeStatus: "idle", recentEvents: [], openFiles: [], buildErrors: [] } } })
  .then(() => done(true), (e) => done(String(e && (e.message || JSON.stringify(e)))));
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


def stream(chat, base, chunks, gap_ms):
    chat.control("queue", replies=[{"stream": [{"text": "\u27e6%d\u27e7 parola%d " % (base + k, k)}
                                               for k in range(chunks)], "delay_ms": gap_ms}])


def collect(app, base, chunks):
    """(shown - arrived, dom - arrived) ms of every chunk of one answer."""
    probe = poll(lambda: (lambda p: p if len(p["shown"]) >= chunks else None)(
        app.execute("return window.__chatProbe;")), 120, interval=0.2, message="every chunk on screen")
    out = []
    for k in range(base, base + chunks):
        key = str(k)
        t0 = probe["arrived"][key]
        out.append((probe["shown"][key] - t0, probe["dom"][key] - t0))
    return out


def panel_answer(app, chat, n, base, args):
    # A fresh document each time, with the stored conversation; the connection dialog that a user
    # without agents meets opens once per start, and is closed if it is up.
    app.navigate("/settings")
    app.wait_css('[data-testid="chat-input"]', 60)
    app.wait_css('[data-testid="chat-msg-assistant"]', 60)
    if n == 0:
        # The dialog comes once the agents are read: give it the time to come.
        try:
            app.wait_css('[data-testid="connect-agent-dialog"]', 10)
        except TimeoutError:
            pass
    if app.find_all('[data-testid="connect-agent-dialog"] .chat-dialog-close'):
        app.click('[data-testid="connect-agent-dialog"] .chat-dialog-close')
    poll(lambda: not app.find_all('[data-testid="connect-agent-dialog"]'), 10, message="the dialog to close")
    stream(chat, base, args.chunks, args.gap_ms)
    app.execute_async(PROBE_JS, True)
    app.wait_css('[data-testid="chat-input"]').type("Misura %d" % n)
    app.click('[data-testid="chat-send"]')
    out = collect(app, base, args.chunks)
    poll(lambda: app.text('[data-testid="chat-counter"]').endswith("/4000"), 60, message="the answer to end")
    return out


def bare_answer(app, chat, n, base, args):
    app.navigate("/404")
    app.wait_for("!!window.__DRAVIK__")
    stream(chat, base, args.chunks, args.gap_ms)
    app.execute_async(PROBE_JS, False)
    sent = app.execute_async(SEND_JS, "00000000-0000-4000-8000-0000000b%04d" % n, "Misura %d" % n)
    if sent is not True:
        raise SystemExit(f"the baseline's exchange failed: {sent}")
    return collect(app, base, args.chunks)


def summary(label, values):
    shown = [v[0] for v in values]
    return (statistics.median(shown), sorted(shown)[int(len(shown) * 0.9)],
            statistics.median(v[1] for v in values), label)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--answers", type=int, default=3)
    parser.add_argument("--chunks", type=int, default=40)
    parser.add_argument("--gap-ms", type=int, default=40)
    parser.add_argument("--history", default="1000",
                        help="question and answer pairs already shown, one figure each (e.g. 30,1000)")
    args = parser.parse_args()
    binary = str(Path(args.build_dir, "quorvel-dravik").resolve())
    histories = [int(h) for h in args.history.split(",") if h]
    print("load average at start: %s" % " ".join("%.1f" % x for x in os.getloadavg()), flush=True)

    with SolanaRpcPeer() as rpc, ChatPeer() as chat:
        env = {"SOLANA_RPC_URL": rpc.url, "LLM_BASE_URL": chat.url, "LLM_MODEL": "bench",
               "OPENAI_API_KEY": "", "ANTHROPIC_API_KEY": "", "XAI_API_KEY": "", "OLLAMA_HOST": ""}
        with AppSession(binary, timeout=60, env=env) as app:
            app.navigate("/404")
            ok, reply = app.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": "Bench-Pass-42!"}})
            if not ok:
                raise SystemExit(f"user_create failed: {reply}")
            panel = {h: [] for h in histories}
            bare = []
            base = 0
            for h in histories:
                # The list kept before chats had owners: the next document gives it to the account.
                app.execute("localStorage.setItem('quorvel-chat-sessions-v3', arguments[0]);",
                            json.dumps(conversation(h)))
                for n in range(args.answers):
                    panel[h] += panel_answer(app, chat, n, base, args)
                    base += args.chunks
                    bare.extend(bare_answer(app, chat, len(bare) // args.chunks, base, args))
                    base += args.chunks
                    print("history %d, answer %d: panel median %.1f ms; bare page %.1f ms"
                          % (h, n + 1, statistics.median(v[0] for v in panel[h][-args.chunks:]),
                             statistics.median(v[0] for v in bare[-args.chunks:])), flush=True)

    b_med, b_p90, b_dom, _ = summary("bare", bare)
    print("chunks measured per figure: %d answers x %d chunks, %d ms apart" % (args.answers, args.chunks, args.gap_ms))
    print("baseline: event -> end of the frame showing a bare element on the not-found page: median %.2f ms, p90 %.2f ms"
          % (b_med, b_p90))
    for h in histories:
        med, p90, dom, _ = summary("panel", panel[h])
        print("%d earlier exchanges: event -> panel DOM updated median %.2f ms; event -> end of the frame showing it "
              "median %.2f ms, p90 %.2f ms; %.2fx the baseline; target median <= 16 ms: %s"
              % (h, dom, med, p90, med / b_med if b_med > 0 else float("nan"), "met" if med <= 16 else "NOT met"))
    print("load average at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
