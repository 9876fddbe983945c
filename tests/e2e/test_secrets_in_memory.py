#!/usr/bin/python3
"""What the application's own memory keeps of a passphrase once the signer is locked.

A fresh passphrase makes an account, unlocks it, exports its key, logs in to it and deletes it
through the page bridge, and the signer is locked; then the resident pages of every readable, writable mapping of
the application's process are read through /proc/<pid>/mem and the passphrase's bytes are
counted. The passphrase is made inside the page from a seed the test sends, so no copy comes
from the WebDriver's traffic. None of the back end's may be left: the parsed arguments, request
records, key derivation inputs, logs and replies. WebKit keeps the script message's own text
(its serialized value and its JavaScript string) in its allocations inside the application
process, and the page's copies in its web process: those are counted and printed, not judged.
"""

import os
import re
import secrets
import time
import unittest

from dravik_driver import AppSession, descendants

TIMEOUT = max(60.0, float(os.environ.get("DRAVIK_E2E_TIMEOUT", "60")))
PAGE = os.sysconf("SC_PAGE_SIZE")
PAGES_PER_READ = 1 << 20

# The page makes the passphrase (the seed reversed, with a tail), runs the commands one after the
# other and answers with what each command answered, never with the passphrase.
FLOW_JS = """
const [seed, done] = arguments;
const passphrase = seed.split('').reverse().join('') + '#9q';
const bridge = window.__DRAVIK__;
const steps = [
  ['user_create', () => ({input: {displayName: 'Memory ' + seed.length, passphrase: passphrase}})],
  ['signer_lock', () => ({})],
  ['signer_unlock', () => ({input: {passphrase: passphrase}})],
  ['export_wallet_key', () => ({req: {wallet_id: 'main', passphrase: passphrase, confirmed: true,
                                      confirmed_again: true, format: 'base58'}})],
  ['user_switch', (id) => ({input: [id, passphrase]})],
  ['user_delete', (id) => ({request: {userId: id, passphrase: passphrase, confirm: true}})],
  ['signer_lock', () => ({})],
];
(async () => {
  const answers = [];
  let id = null;
  for (const [command, args] of steps) {
    try {
      const value = await bridge.invoke(command, args(id));
      if (command === 'user_create') id = value.data.id;
      answers.push([command, true]);
    } catch (error) { answers.push([command, false, String(error && error.message || error)]); }
  }
  done(answers);
})();
"""


def resident_runs(pid):
    """The address runs of present pages in the process's readable, writable mappings. WebKit
    reserves tens of GiB it never touches: only what is in memory is read."""
    runs = []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for line in maps:
            fields = line.split()
            if not fields[1].startswith("rw"):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            for first in range(start // PAGE, end // PAGE, PAGES_PER_READ):
                count = min(PAGES_PER_READ, end // PAGE - first)
                pagemap.seek(first * 8)
                entries = pagemap.read(count * 8)
                # Bit 63 of each little-endian entry: the page is present.
                for run in re.finditer(rb"[\x80-\xff]+", entries[7::8]):
                    begin = (first + run.start()) * PAGE
                    finish = (first + run.end()) * PAGE
                    if runs and runs[-1][1] == begin:
                        runs[-1] = (runs[-1][0], finish)
                    else:
                        runs.append((begin, finish))
    return runs


def find_in_memory(pid, needle):
    """The addresses where the bytes occur in the process's resident writable memory."""
    found = []
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for begin, finish in resident_runs(pid):
            try:
                mem.seek(begin)
                data = mem.read(finish - begin)
            except OSError:
                continue
            at = data.find(needle)
            while at >= 0:
                found.append(begin + at)
                at = data.find(needle, at + 1)
    return found


def around(pid, address, before, after):
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        mem.seek(address - before)
        return mem.read(before + after)


def in_message_text(pid, address, length):
    """Whether the copy at the address is a string inside JSON text, that is inside a message the
    page sent (WebKit keeps the script message's text in its own allocations, and a freed one may
    have lost its start to the allocator). The back end's copies (parsed arguments, request records,
    key derivation inputs) hold the passphrase alone, unquoted."""
    text = around(pid, address, 1, length + 1)
    return text[:1] == b'"' and text[-1:] == b'"'


def backend_copies(pid, passphrase):
    """Every copy of the passphrase in the process, and the back end's among them (with the bytes
    around each, to tell where it lies)."""
    found = find_in_memory(pid, passphrase)
    # A freed string loses its first 16 bytes to the allocator: its tail is looked for too, and a
    # tail that no closing quote follows is the back end's.
    tail = passphrase[16:]
    tails = find_in_memory(pid, tail) if len(tail) >= 12 else []
    own = [around(pid, a, 64, len(passphrase) + 32) for a in found
           if not in_message_text(pid, a, len(passphrase))]
    own += [around(pid, a, 64, len(tail) + 32) for a in tails if around(pid, a + len(tail), 0, 1) != b'"']
    # Text normalised by the toolkit passes through UTF-32: no copy of that kind is WebKit's (and
    # a freed one has lost its first four characters).
    wide = passphrase.decode().encode("utf-32-le")[16:]
    own += [around(pid, a, 16, len(wide) + 16) for a in find_in_memory(pid, wide)]
    return found, own


def web_processes(app_pid):
    pids = []
    for pid in descendants(app_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if re.match(r"WebKitWebProces", f.read()):
                    pids.append(pid)
        except OSError:
            continue
    return pids


class PassphraseInMemory(unittest.TestCase):
    def test_the_application_keeps_no_copy_of_a_used_passphrase_after_the_lock(self):
        with AppSession(timeout=TIMEOUT) as app:
            app.navigate("/")
            self.assertIsNotNone(app.app_pid)
            # Long enough to live outside any string's inline buffer, and one that fits in it.
            for seed in (secrets.token_hex(14), secrets.token_hex(5)):
                with self.subTest(length=len(seed) + 3):
                    answers = app.execute_async(FLOW_JS, seed)
                    for answer in answers:
                        self.assertTrue(answer[1], answer)
                    passphrase = (seed[::-1] + "#9q").encode()
                    # Every command has answered; one more call makes sure the bridge is idle.
                    self.assertFalse(app.invoke("signer_get_pubkey")[0])
                    # A command's arguments are wiped just after its answer: what is left once
                    # that has had the time to happen is kept.
                    deadline = time.monotonic() + 3
                    while True:
                        found, own = backend_copies(app.app_pid, passphrase)
                        if not own or time.monotonic() > deadline:
                            break
                        time.sleep(0.1)
                    in_pages = sum(len(find_in_memory(pid, passphrase)) for pid in web_processes(app.app_pid))
                    print(f"passphrase of {len(passphrase)} bytes: {len(own)} copies of the back end's in the "
                          f"application, {len(found) - len(own)} of WebKit's script messages there, {in_pages} in "
                          f"WebKit's web process", flush=True)
                    self.assertEqual(own, [])


if __name__ == "__main__":
    unittest.main()
