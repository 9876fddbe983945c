#!/usr/bin/env bash
# The closed network of scripts/offline: an outside name fails the run and is named, an outside
# address cannot be reached, loopback and the reserved example names pass.
set -uo pipefail
offline=$1
fail() { echo "guard_test: $*" >&2; exit 1; }

out=$(bash "$offline" python3 -c '
import socket
try:
    socket.getaddrinfo("outside-host.example-registry.net", 443)
except socket.gaierror as e:
    print("unresolved", e.errno)
' 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "an outside name passed: $out"
grep -q "^unresolved" <<<"$out" || fail "the outside name resolved: $out"
grep -q "offline:.*outside-host.example-registry.net" <<<"$out" || fail "the outside name is not named: $out"

out=$(bash "$offline" python3 -c '
import socket
s = socket.socket()
s.settimeout(5)
try:
    s.connect(("192.0.2.1", 443))
    print("reached")
except OSError as e:
    print("unreachable", e.errno)
' 2>&1) || fail "an address outside failed the run by itself: $out"
grep -q "^unreachable" <<<"$out" || fail "an outside address answered: $out"

out=$(bash "$offline" python3 -c '
import socket, threading
server = socket.create_server(("127.0.0.1", 0))
port = server.getsockname()[1]
threading.Thread(target=lambda: server.accept()[0].sendall(b"loop"), daemon=True).start()
with socket.create_connection(("localhost", port), timeout=5) as c:
    print(c.recv(4).decode())
for name in ("a.invalid", "example.com"):
    try:
        socket.getaddrinfo(name, 80)
    except socket.gaierror:
        pass
' 2>&1) || fail "loopback or a reserved name failed the run: $out"
grep -q "^loop" <<<"$out" || fail "loopback did not answer: $out"
echo "guard_test: ok"
