#!/usr/bin/python3
"""The chat history as it grows: 1, 100 and 1,000 sessions kept by the pages, and one session of
1, 1,000 and 10,000 exchanges, each account of its own in one window (the origin's storage is
shared, as on a real machine), with the real assistant back end and the loopback chat-completion
service.

For each size, interleaved in every run: a page load with the panel showing the account's first
session, then one streamed answer sent from the panel. Measured in the page: the longest gap
between two animation frames from the answer's first chunk to its end (what the user sees as a
stall while it streams),
and the panel's writes to storage while the answer streamed and when it ended (the time of each
`setItem`, summed per answer, and the largest; and the characters written, which the page's
coarse clock does not blur). The save's own cost is the time in `JSON.stringify` and `setItem`
together while the answer streamed and ended (what the panel spends on making and writing its
records; the assistant's commands stringify far less). The small case is the baseline; the
ratios are the large cases' medians to its medians.

Then, once per growth (each in a window and storage of its own: both do not fit in one origin's
storage): the storage is filled up to a little below an answer's size (a key of another page
takes what the three accounts leave), a long answer streams into the largest case's account, and
after a page load the panel must show it whole.

usage: bench/growth/chat_history.py BUILD_DIR [--runs N] [--only sessions|exchanges]
"""

import argparse
import json
import os
import statistics
import sys

sys.dont_write_bytecode = True  # importing the harness leaves no cache beside it
from pathlib import Path

root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "tests" / "e2e" / "harness"))
from dravik_driver import AppSession, poll  # noqa: E402
from loopback_peer import ChatPeer  # noqa: E402
from solana_peer import SolanaRpcPeer  # noqa: E402

SIZES = (1, 100, 1000)
EXCHANGES = (1, 1000, 10000)
GOAL_GAP_MS = 50
CHUNKS = 40
GAP_MS = 40
PASSPHRASE = "Bench-Pass-42!"

# Frames and storage writes from now until `window.__growth.on` is false; the frames counted are
# those from the first chunk's event on (the send's own drawing comes before it).
PROBE_JS = r"""
const g = { on: true, streaming: false, last: null, maxGap: 0, frames: 0, writes: [], chars: 0, save: 0 };
window.__growth = g;
const tick = (t) => {
  if (g.streaming && g.last !== null) g.maxGap = Math.max(g.maxGap, t - g.last);
  g.last = t;
  g.frames++;
  if (g.on) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
window.__DRAVIK__.listen("chat_stream_event", () => { g.streaming = true; });
if (!Storage.prototype.__timed) {
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    const t0 = performance.now();
    try { return set.call(this, k, v); }
    finally {
      const g = window.__growth;
      if (g && g.on) {
        const ms = performance.now() - t0;
        g.writes.push(ms); g.save += ms; g.chars += String(k).length + String(v).length;
      }
    }
  };
  Storage.prototype.__timed = true;
  const stringify = JSON.stringify;
  JSON.stringify = function (...a) {
    const t0 = performance.now();
    try { return stringify.apply(this, a); }
    finally { const g = window.__growth; if (g && g.on) g.save += performance.now() - t0; }
  };
}
"""


def long_session(exchanges, tag):
    """One session of that many exchanges (about 360 characters each: ten thousand fit in the
    origin's 5 MiB beside the other accounts), the old single list's form."""
    at = "2026-01-01T00:00:00.000Z"
    messages = [{"id": "welcome", "role": "assistant", "content": "Ciao!", "timestamp": at}]
    for k in range(exchanges):
        messages.append({"id": "%s-u%d" % (tag, k), "role": "user", "timestamp": at,
                         "content": "Domanda %d sul wallet" % k})
        messages.append({"id": "%s-a%d" % (tag, k), "role": "assistant", "timestamp": at,
                         "content": ("Risposta %d: ecco `wallet.list` e i passi. " % k) * 4})
    return [{"id": "00000000-0000-4000-9000-%s" % tag.rjust(12, "0"), "title": "Lunga %d" % exchanges,
             "createdAt": at, "updatedAt": at, "messages": messages}]


def sessions(n, tag):
    """n stored sessions of the same size (about 2.8 thousand characters each), the old single
    list's form: the panel moves it to its own keys at its first load."""
    out = []
    for i in range(n):
        at = "2026-01-01T%02d:%02d:%02d.000Z" % (i // 3600 % 24, i // 60 % 60, i % 60)
        messages = [{"id": "welcome", "role": "assistant", "content": "Ciao!", "timestamp": at}]
        for k in range(6):
            messages.append({"id": "%s-u%d-%d" % (tag, i, k), "role": "user", "timestamp": at,
                             "content": "Domanda %d sul wallet numero %d" % (k, i)})
            messages.append({"id": "%s-a%d-%d" % (tag, i, k), "role": "assistant", "timestamp": at,
                             "content": ("Risposta %d: ecco `wallet.list` e i passi. " % k) * 7})
        out.append({"id": "00000000-0000-4000-8000-%s%07d" % (tag, i), "title": "Sessione %d" % i,
                    "createdAt": at, "updatedAt": at, "messages": messages})
    return out


def close_dialog(app, first):
    # The dialog a user without agents meets opens once per start and account, once the agents
    # are read: the first time, give it the time to come.
    if first:
        try:
            app.wait_css('[data-testid="connect-agent-dialog"]', 15)
        except TimeoutError:
            pass

    def closed():
        if app.find_all('[data-testid="connect-agent-dialog"] .chat-dialog-close'):
            app.click('[data-testid="connect-agent-dialog"] .chat-dialog-close')
            return False
        return True
    poll(closed, 30, interval=0.2, message="the dialog to close")


def show_panel(app, first=False):
    app.navigate("/settings")
    app.wait_css('[data-testid="chat-input"]', 60)
    app.wait_css('[data-testid="chat-msg-assistant"]', 60)
    close_dialog(app, first)


def answered(app, timeout=120):
    poll(lambda: app.text('[data-testid="chat-counter"]').endswith("/4000"), timeout, interval=0.1,
         message="the answer to end")


def one_answer(app, chat, n, label):
    show_panel(app)
    chat.control("queue", replies=[{"stream": [{"text": "parola%d " % k} for k in range(CHUNKS)],
                                    "delay_ms": GAP_MS}])
    app.execute(PROBE_JS)
    app.wait_css('[data-testid="chat-input"]').type("Misura %s %d" % (label, n))
    app.click('[data-testid="chat-send"]')
    answered(app)
    # The answer's end is written in the task after it: let it run inside the probe.
    app.execute_async("const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => done(true)), 50);")
    g = app.execute("window.__growth.on = false; return window.__growth;")
    writes = g["writes"] or [0.0]
    return g["maxGap"], sum(writes), max(writes), g["chars"], len(g["writes"]), g["save"]


def switch(app, user_id):
    ok, reply = app.invoke("user_switch", {"input": {"userId": user_id, "passphrase": PASSPHRASE}})
    if not ok:
        raise SystemExit(f"user_switch failed: {reply}")


def free_chars(app):
    """What the origin's storage still takes, found by writing a probe key of growing sizes."""
    return app.execute("""
        let lo = 0, hi = 8 * 1024 * 1024;
        while (hi - lo > 1024) {
          const mid = Math.floor((lo + hi) / 2);
          try { localStorage.setItem("bench-probe", "x".repeat(mid)); lo = mid; } catch { hi = mid; }
          localStorage.removeItem("bench-probe");
        }
        return lo;""")


def near_the_quota(app, chat, user_id):
    """A long answer into storage with less room than it needs; whole after a page load?"""
    switch(app, user_id)
    show_panel(app)
    size, chunk = 400_000, 20_000
    free = free_chars(app)
    filler = max(0, free - size // 2)
    app.execute("localStorage.setItem('bench-filler', 'f'.repeat(arguments[0]));", filler)
    left = free_chars(app)
    chat.control("queue", replies=[{"stream": [{"text": "q" * chunk} for _ in range(size // chunk)], "delay_ms": 20}])
    app.click('[data-testid="new-chat"]')
    app.wait_css('[data-testid="chat-input"]').type("Una risposta lunga")
    app.click('[data-testid="chat-send"]')
    answered(app, 180)
    shown = lambda: app.execute(
        "const a = document.querySelectorAll('[data-testid=chat-msg-assistant]');"
        "return a.length ? (a[a.length - 1].textContent.match(/q+/) || [''])[0].length : 0;")
    before = shown()
    show_panel(app)
    try:
        poll(lambda: shown() >= size, 30, interval=0.2, message="the long answer after a load")
    except TimeoutError:
        pass
    after = shown()
    app.execute("localStorage.removeItem('bench-filler');")
    return size, left, before, after


def label(case):
    kind, n = case
    return "%d %s" % (n, kind if n != 1 else kind[:-1])


def report(cases, figures, runs):
    med = {c: tuple(statistics.median(f[i] for f in figures[c]) for i in range(6)) for c in cases}
    base = cases[0]
    base_gap, base_write, _, base_chars, _, base_save = med[base]
    ratio = lambda a, b: a / b if b else float("nan")
    for c in cases[1:]:
        gap, write, largest, chars, count, save = med[c]
        print("growth chat-history-frames: %s longest frame gap while an answer streams %.1f ms vs %s %.1f ms "
              "(medians of %d): %.2fx (goal <= %d ms: %s)"
              % (label(c), gap, label(base), base_gap, runs, ratio(gap, base_gap), GOAL_GAP_MS,
                 "met" if gap <= GOAL_GAP_MS else "NOT met"))
        print("growth chat-history-saves: %s storage writes per answer %.2f ms (largest %.2f ms) vs %s "
              "%.2f ms (medians of %d): %.2fx; %d characters in %d writes vs %d: %.2fx; stringify and writes "
              "%.2f ms vs %.2f ms: %.2fx"
              % (label(c), write, largest, label(base), base_write, runs, ratio(write, base_write),
                 chars, count, base_chars, ratio(chars, base_chars), save, base_save, ratio(save, base_save)))


def measure(binary, env, chat, group, runs):
    """The figures of one group of cases, each case an account of its own in one window, and the
    check near the quota on its largest case. Each group has a window (and storage) of its own:
    together they would not fit in the origin's storage."""
    figures = {c: [] for c in group}
    with AppSession(binary, timeout=60, env=env) as app:
        app.navigate("/404")
        users = {}
        # The largest first: each account's old list moves to the new keys at its first load,
        # and the origin's storage holds them all.
        for c in sorted(group, key=lambda c: -c[1]):
            kind, n = c
            ok, made = app.invoke("user_create", {"input": {"displayName": "Bench %s" % label(c), "passphrase": PASSPHRASE}})
            if not ok:
                raise SystemExit(f"user_create failed: {made}")
            users[c] = made["data"]["id"]
            stored = sessions(n, "%04d" % n) if kind == "sessions" else long_session(n, "%05d" % n)
            app.execute("localStorage.setItem(arguments[0], arguments[1]);",
                        "quorvel-chat-sessions-v3:" + users[c], json.dumps(stored))
            show_panel(app, first=True)
            listed = app.execute("return (JSON.parse(localStorage.getItem(arguments[0]) || '[]')).length;",
                                 "quorvel-chat-index-v4:" + users[c])
            if listed != len(stored):
                raise SystemExit(f"the panel lists {listed} of {len(stored)} sessions")
        for run in range(runs):
            order = group if run % 2 == 0 else list(reversed(group))
            for c in order:
                switch(app, users[c])
                figures[c].append(one_answer(app, chat, run, label(c)))
            print("run %d: " % (run + 1) + "; ".join(
                "%s: longest frame gap %.1f ms, storage writes %.2f ms (largest %.2f ms), "
                "%d characters in %d writes, stringify and writes %.2f ms" % ((label(c),) + figures[c][-1])
                for c in group), flush=True)
        quota = near_the_quota(app, chat, users[max(group, key=lambda c: c[1])])
    return figures, quota


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=("sessions", "exchanges"), help="measure one of the two growths")
    args = parser.parse_args()
    binary = str(Path(args.build_dir, "quorvel-dravik").resolve())
    print("load average at start: %s" % " ".join("%.1f" % x for x in os.getloadavg()), flush=True)
    groups = []
    if args.only != "exchanges":
        groups.append([("sessions", n) for n in SIZES])
    if args.only != "sessions":
        groups.append([("exchanges", n) for n in EXCHANGES])
    results = []
    with SolanaRpcPeer() as rpc, ChatPeer() as chat:
        env = {"SOLANA_RPC_URL": rpc.url, "LLM_BASE_URL": chat.url, "LLM_MODEL": "bench",
               "OPENAI_API_KEY": "", "ANTHROPIC_API_KEY": "", "XAI_API_KEY": "", "OLLAMA_HOST": ""}
        for g in groups:
            results.append((g,) + measure(binary, env, chat, g, args.runs))

    for g, figures, quota in results:
        report(g, figures, args.runs)
        size, left, before, after = quota
        print("growth chat-history-quota: %s, an answer of %d characters with %d free in storage: %d shown, %d after "
              "a page load (goal: whole after the load: %s)"
              % (label(max(g, key=lambda c: c[1])), size, left, before, after, "met" if after >= size else "NOT met"))
    print("load average at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
