#!/usr/bin/python3
"""The name server of a closed test network: every question is answered "no such name" at once
and its name is written to a log, so the run can fail on any outside host a test reached for.

    outside_names.py --log FILE [--address 127.0.0.1] [--port 53] [--ready-file FILE]

One line per question: "<name> <type>". UDP and TCP on the same port. Standard library only.
"""

import argparse
import os
import socket
import socketserver
import struct
import threading

TYPES = {1: "A", 28: "AAAA", 5: "CNAME", 12: "PTR", 15: "MX", 16: "TXT", 33: "SRV", 65: "HTTPS", 64: "SVCB"}


def question(packet):
    """(name, type, end of the question) of a query, or None when it does not parse."""
    if len(packet) < 12:
        return None
    labels, at = [], 12
    while True:
        if at >= len(packet):
            return None
        size = packet[at]
        at += 1
        if size == 0:
            break
        if size & 0xC0 or at + size > len(packet):
            return None
        labels.append(packet[at:at + size].decode("ascii", "replace"))
        at += size
    if at + 4 > len(packet):
        return None
    qtype = struct.unpack("!H", packet[at:at + 2])[0]
    return ".".join(labels).lower(), TYPES.get(qtype, str(qtype)), at + 4


def answer(packet, parsed):
    """The query's header and question back, flagged as a reply with "no such name"."""
    ident, flags = struct.unpack("!HH", packet[:4])
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0080 | 3  # reply, recursion asked/available, NXDOMAIN
    end = parsed[2] if parsed else 12
    qdcount = 1 if parsed else 0
    return struct.pack("!HHHHHH", ident, reply_flags, qdcount, 0, 0, 0) + (packet[12:end] if parsed else b"")


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, parsed):
        line = f"{parsed[0] or '.'} {parsed[1]}\n" if parsed else "(unreadable question)\n"
        with self.lock, open(self.path, "a") as f:
            f.write(line)


def serve(address, port, log, ready_file):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, port))

    class Tcp(socketserver.BaseRequestHandler):
        def handle(self):
            head = self.request.recv(2)
            if len(head) < 2:
                return
            size = struct.unpack("!H", head)[0]
            packet = b""
            while len(packet) < size:
                part = self.request.recv(size - len(packet))
                if not part:
                    return
                packet += part
            parsed = question(packet)
            log.write(parsed)
            reply = answer(packet, parsed)
            self.request.sendall(struct.pack("!H", len(reply)) + reply)

    socketserver.ThreadingTCPServer.allow_reuse_address = True
    tcp = socketserver.ThreadingTCPServer((address, port), Tcp)
    tcp.daemon_threads = True
    threading.Thread(target=tcp.serve_forever, daemon=True).start()
    if ready_file:
        with open(ready_file + ".tmp", "w") as f:
            f.write(str(os.getpid()))
        os.replace(ready_file + ".tmp", ready_file)
    while True:
        packet, peer = udp.recvfrom(4096)
        parsed = question(packet)
        log.write(parsed)
        udp.sendto(answer(packet, parsed), peer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--ready-file")
    args = parser.parse_args()
    serve(args.address, args.port, Log(args.log), args.ready_file)


if __name__ == "__main__":
    main()
