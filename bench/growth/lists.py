#!/usr/bin/python3
"""Large lists, in the real window: with 1, 100 and 1,000 wallets listed in config.toml (their
key files in keys/), the CPU of the application and its web processes in the 10 s after the wallet
page has drawn its list, and the time of list_wallets through the page bridge (the first call the
bench makes after signing in, and the median of the five calls after it); with 1, 100 and 1,000
agents in agents.json, the CPU in the 10 s after the agents page has drawn its cards. The sizes run
interleaved, one fresh HOME and launch each, signed in to a new account whose loaded wallet owns
the agents.

usage: bench/growth/lists.py BUILD_DIR [--runs N] [--seconds S]
"""

import argparse
import json
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

root = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "bench"))
sys.path.insert(0, str(root / "tests" / "e2e" / "harness"))
from dravik_driver import AppSession, VirtualDisplay, seeded_config  # noqa: E402
from idle_bench import tree_share  # noqa: E402

SIZES = (1, 100, 1000)
PASSPHRASE = "Bench-Pass-42!"
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
# list_wallets timed in the page, from the call to its reply, with the back end's own time of it
# (the envelope's elapsedMs; the rest is the bridge carrying the reply).
TIMED_LIST_JS = """
const done = arguments[0];
const t0 = performance.now();
window.__DRAVIK__.invoke("list_wallets", {}).then(
  (v) => done({ms: performance.now() - t0, own: v && v.elapsedMs, n: (v && v.data ? v.data : v || []).length}),
  (e) => done({error: String(e && e.message || e)}));
"""


def address(n):
    """A distinct 44-character base58 text for agent n."""
    digits = ""
    while True:
        n, r = divmod(n, 58)
        digits = B58[r] + digits
        if n == 0:
            break
    # Leading "1"s are base58's zeros: the fixed width keeps every number's text its own.
    return "Ag" + digits.rjust(42, "1")


def template_key(binary, display):
    """(key file text, its public key): one keypair the application wrote, copied to every wallet."""
    with AppSession(binary, display=display, timeout=60) as app:
        app.wait_css('[data-testid="user-setup-wizard"]', 60)
        ok, created = app.invoke("create_wallet", {"request": {"name": "Template", "cluster": "devnet"}})
        if not ok:
            raise SystemExit(f"create_wallet failed: {created}")
        data = created.get("data", created)
        text = (app.home / ".config" / "quorvel-dravik" / "keys" / f"{data['id']}.json").read_text()
        return text, data["pubkey"]


def home_with(n, key_text, owner):
    """A HOME whose config.toml lists n wallets (the first the default), each with its key file,
    and whose agents.json holds n agents of `owner`."""
    home = Path(tempfile.mkdtemp(prefix="dravik-lists-"))
    folder = home / ".config" / "quorvel-dravik"
    keys = folder / "keys"
    keys.mkdir(mode=0o700, parents=True)
    config = seeded_config("http://127.0.0.1:9")
    ids = ["default"] + [f"wallet_{i:08x}" for i in range(1, n)]
    for i, wallet_id in enumerate(ids):
        if i:
            config += (f'\n[[wallets]]\nid = "{wallet_id}"\nname = "Wallet {i}"\n'
                       f'path = "~/.config/quorvel-dravik/keys/{wallet_id}.json"\ncluster = "devnet"\n'
                       'source = "file"\nis_default = false\n')
        key = keys / f"{wallet_id}.json"
        key.write_text(key_text)
        key.chmod(0o600)
    (folder / "config.toml").write_text(config)
    (folder / "config.toml").chmod(0o600)
    agents = {}
    for i in range(n):
        pubkey = address(i)
        stamp = f"2026-12-{1 + i % 28:02d}T10:{i % 60:02d}:00+00:00"
        agents[pubkey] = {"pubkey": pubkey, "owner": owner, "name": f"Agent {i}", "description": f"Agent number {i}",
                          "protocols": ["quorvel:v1"], "state": "Created", "createdAt": stamp, "updatedAt": stamp}
    (folder / "agents.json").write_text(json.dumps(agents, indent=2))
    return home


def one_size(binary, display, n, key_text, owner, seconds):
    """{figure: value} for one launch with n wallets and n agents."""
    home = home_with(n, key_text, owner)
    try:
        with AppSession(binary, display=display, timeout=120, home=home) as app:
            app.wait_css('[data-testid="user-setup-wizard"]', 120)
            ok, reply = app.invoke("user_create", {"input": {"displayName": "Bench", "passphrase": PASSPHRASE}})
            if not ok:
                raise SystemExit(f"user_create failed: {reply}")
            ok, reply = app.invoke("switch_wallet", {"request": {"walletId": "default"}})
            if not ok:
                raise SystemExit(f"switch_wallet failed: {reply}")
            calls = [app.execute_async(TIMED_LIST_JS) for _ in range(6)]
            if any("error" in c or c["n"] != n for c in calls):
                raise SystemExit(f"list_wallets: {calls}")
            out = {"list-first": calls[0]["ms"], "list": statistics.median(c["ms"] for c in calls[1:]),
                   "list-own-first": calls[0]["own"], "list-own": statistics.median(c["own"] for c in calls[1:])}
            # A new document, so that the page reads the list afresh as a user's visit does.
            app.navigate("/wallet")
            app.wait_css('[data-testid="wallet-list"] .wallet-row', 120)
            own, web = tree_share(app.app_pid, seconds)
            out["wallet-page"] = own + web
            app.navigate("/agents")
            app.wait_css('[data-testid="agent-card"]', 120)
            shown = app.execute("return document.querySelectorAll('[data-testid=\"agents-count\"]')[0].textContent;")
            if not shown.startswith(f"{n} "):
                raise SystemExit(f"the agents page counts {shown!r}, not {n}")
            own, web = tree_share(app.app_pid, seconds)
            out["agents-page"] = own + web
            return out
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    binary = str(Path(args.build_dir).resolve() / "quorvel-dravik")
    display = VirtualDisplay()
    figures = {n: [] for n in SIZES}
    try:
        key_text, owner = template_key(binary, display.display)
        for i in range(args.runs):
            parts = []
            for n in SIZES:
                figures[n].append(one_size(binary, display.display, n, key_text, owner, args.seconds))
                f = figures[n][-1]
                parts.append(f"{n}: wallet page {100 * f['wallet-page']:.1f}%, agents page {100 * f['agents-page']:.1f}%, "
                             f"list_wallets {f['list']:.1f} ms (first {f['list-first']:.1f} ms)")
            print(f"run {i + 1}: " + "; ".join(parts), flush=True)
    finally:
        display.stop()

    def med(n, key):
        return statistics.median(f[key] for f in figures[n])

    small, large = SIZES[0], SIZES[-1]
    for n in SIZES[1:]:
        for key, what, goal in (("wallet-page", "wallets-page-cpu", 1.3), ("agents-page", "agents-page-cpu", 1.3)):
            a, b = med(n, key), med(small, key)
            unit = "wallets" if key == "wallet-page" else "agents"
            print(f"growth {what}: {n} {unit} {100 * a:.1f}% of a core vs 1 {unit[:-1]} {100 * b:.1f}% in the "
                  f"{args.seconds:.0f} s after the page drew its list (medians of {args.runs}): {a / b:.2f}x"
                  + (f" (goal <= {goal}x)" if n == large else ""))
        a, b = med(n, "list"), med(small, "list")
        print(f"growth list_wallets: {n} wallets {a:.1f} ms vs 1 wallet {b:.1f} ms (medians of {args.runs}): "
              f"{a / b:.2f}x; the first call {med(n, 'list-first'):.1f} ms vs {med(small, 'list-first'):.1f} ms; "
              f"the back end's own time {med(n, 'list-own'):.0f} ms vs {med(small, 'list-own'):.0f} ms "
              f"(first call {med(n, 'list-own-first'):.0f} ms vs {med(small, 'list-own-first'):.0f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
