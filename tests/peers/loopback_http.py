"""The command line and start-up the loopback peers share (standard library only).

Both peers take [--port N] [--port-file PATH]: --port 0 (the default) binds a free port on
127.0.0.1; the port is printed as "PORT <n>" and, with --port-file, written to that file
(atomically) once the server accepts connections.
"""

import argparse
import os
from http.server import ThreadingHTTPServer


def serve(handler):
    """Serves `handler` on 127.0.0.1 until interrupted; returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as out:
            out.write(str(port))
        os.replace(temporary, args.port_file)
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
