#!/usr/bin/python3
"""A loopback chat-completion service (OpenAI-compatible) for tests (standard library only).

Usage: chat_completions.py [--port N] [--port-file PATH]
  --port 0 (the default) binds a free port on 127.0.0.1; the port is printed as "PORT <n>" and,
  with --port-file, written to that file (atomically) once the server accepts connections.

POST <any path ending in /chat/completions>: answers with the next queued reply; with an empty
queue, with the default reply for the request's kind ("first": no "tool" message in the request,
"follow_up": one with a "tool" message). Without defaults: a plain answer "Hello from the loopback
model", whole or streamed as the request's "stream" asks.

A reply is a JSON object:
  {"status": 500, "text": "overloaded"}          a status and a text body
  {"json": {...}}                                a 200 JSON document
  {"raw": "...", "status": 200}                  this text as the whole body
  {"stream": [item, ...], options}               a server-sent-event body (chunked): each item
      a JSON object (sent as "data: <json>"), or a text (sent as "data: <text>" unchanged)
    options: "done" (default true: a "data: [DONE]" event at the end), "framing" "lf" (default)
      or "crlf" (lines end in CR LF), "blank_line" (default true: each event ends with a blank
      line), "delay_ms" (before each event), "break_after" (events written before the
      connection is cut without ending the body), "split" (each event written in two pieces,
      the cut inside a multi-byte character when there is one)
Every reply may also hold "hold_ms" (wait before the status) and "hold_until": a gate's name; the
reply waits before its status until the gate is opened (or the peer is reset).
Helpers for the body items: {"text": "Hi"} is a content delta; {"tool_calls": [...]} a
tool-call delta; anything else is sent as given.

Controls: POST /control with {"op": ...}; replies {"ok": true, ...}.
  reset                        empty queue, no defaults, no recorded requests, every gate open
  queue        replies         append replies to the queue
  defaults     first, follow_up   the replies used when the queue is empty
  open         gate            opens the gate: replies held on it go on, later ones do not wait
GET /control/requests: every request received, in order: {"path", "authorization" (null when
absent), "content_type", "body" (the parsed JSON, or the text when it is not JSON)}.
"""

import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

from loopback_http import serve

LOCK = threading.Lock()
STATE = {"queue": [], "defaults": {}, "requests": []}
# Gate name -> an Event set once the gate is open.
GATES = {}


def gate(name):
    with LOCK:
        return GATES.setdefault(name, threading.Event())


def hold(reply):
    """Waits as the reply says before its status."""
    if "hold_until" in reply:
        gate(reply["hold_until"]).wait()
    time.sleep(reply.get("hold_ms", 0) / 1000)

PLAIN_TEXT = "Hello from the loopback model"


def delta_item(item):
    if isinstance(item, dict) and set(item) == {"text"}:
        return {"choices": [{"index": 0, "delta": {"content": item["text"]}}]}
    if isinstance(item, dict) and set(item) == {"tool_calls"}:
        return {"choices": [{"index": 0, "delta": {"tool_calls": item["tool_calls"]}}]}
    return item


def plain_reply(stream):
    if stream:
        return {"stream": [{"text": "Hello "}, {"text": "from the loopback model"}]}
    return {"json": {"choices": [{"index": 0, "message": {"role": "assistant", "content": PLAIN_TEXT}}]}}


def choose_reply(body):
    with LOCK:
        if STATE["queue"]:
            return STATE["queue"].pop(0)
        messages = body.get("messages", []) if isinstance(body, dict) else []
        kind = "follow_up" if any(isinstance(m, dict) and m.get("role") == "tool" for m in messages) else "first"
        if kind in STATE["defaults"]:
            return STATE["defaults"][kind]
    return plain_reply(isinstance(body, dict) and body.get("stream") is True)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send_whole(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def _chunk(self, data):
        if data:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

    def do_GET(self):
        if self.path == "/control/requests":
            with LOCK:
                body = json.dumps(STATE["requests"]).encode()
            self._send_whole(200, body)
        else:
            self._send_whole(404, b"not found", "text/plain")

    def do_POST(self):
        raw = self._read_body()
        if self.path == "/control":
            self._control(json.loads(raw or b"{}"))
            return
        if not self.path.endswith("/chat/completions"):
            self._send_whole(404, b"not found", "text/plain")
            return
        text = raw.decode("utf-8", "replace")
        try:
            body = json.loads(text)
        except ValueError:
            body = text
        with LOCK:
            STATE["requests"].append({"path": self.path, "authorization": self.headers.get("Authorization"),
                                      "content_type": self.headers.get("Content-Type"), "body": body})
        reply = choose_reply(body)
        hold(reply)
        if "stream" in reply:
            self._stream(reply)
        elif "json" in reply:
            self._send_whole(reply.get("status", 200), json.dumps(reply["json"]).encode())
        elif "raw" in reply:
            self._send_whole(reply.get("status", 200), reply["raw"].encode())
        else:
            self._send_whole(reply.get("status", 500), reply.get("text", "").encode(), "text/plain")

    def _stream(self, reply):
        newline = b"\r\n" if reply.get("framing") == "crlf" else b"\n"
        end = newline if reply.get("blank_line", True) else b""
        items = [delta_item(item) for item in reply["stream"]]
        if reply.get("done", True):
            items.append("[DONE]")
        self.send_response(reply.get("status", 200))
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        try:
            for number, item in enumerate(items):
                if "break_after" in reply and number >= reply["break_after"]:
                    # Cut the connection without the closing chunk: a broken body.
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    return
                time.sleep(reply.get("delay_ms", 0) / 1000)
                payload = item if isinstance(item, str) else json.dumps(item, ensure_ascii=False)
                event = b"data: " + payload.encode() + newline + end
                if reply.get("split"):
                    cut = len(event) // 2
                    for index, byte in enumerate(event):
                        if byte >= 0xC0:
                            cut = index + 1
                            break
                    self._chunk(event[:cut])
                    self._chunk(event[cut:])
                else:
                    self._chunk(event)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _control(self, op):
        name = op.get("op")
        with LOCK:
            if name == "reset":
                STATE["queue"].clear()
                STATE["defaults"].clear()
                STATE["requests"].clear()
                for event in GATES.values():
                    event.set()
                GATES.clear()
            elif name == "open":
                GATES.setdefault(op.get("gate"), threading.Event()).set()
            elif name == "queue":
                STATE["queue"].extend(op.get("replies", []))
            elif name == "defaults":
                STATE["defaults"] = {key: op[key] for key in ("first", "follow_up") if key in op}
            else:
                body = json.dumps({"ok": False, "error": "unknown op %r" % name}).encode()
                self._send_whole(400, body)
                return
        self._send_whole(200, b'{"ok": true}')


def main():
    return serve(Handler)


if __name__ == "__main__":
    sys.exit(main())
