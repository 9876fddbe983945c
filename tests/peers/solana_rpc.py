#!/usr/bin/python3
"""A loopback Solana JSON-RPC endpoint for tests (standard library only).

Usage: solana_rpc.py [--port N] [--port-file PATH]
  --port 0 (the default) binds a free port on 127.0.0.1; the port is printed as "PORT <n>" and,
  with --port-file, written to that file (atomically) once the server accepts connections.

JSON-RPC on POST /. Methods: getBalance, requestAirdrop, getSignatureStatuses, getAccountInfo
(base64+zstd), getLatestBlockhash, isBlockhashValid, getMinimumBalanceForRentExemption,
getProgramAccounts, sendTransaction (base64 wire form; every ed25519 signature is verified
here, a bad one is refused with -32003), getHealth.

Controls: POST /control with a JSON object {"op": ..., ...}; replies {"ok": true, ...}.
  reset                                  back to the start state
  set_balance      pubkey, lamports
  set_account      pubkey, owner, lamports, data (base64, default ""), executable (false)
  remove_account   pubkey
  add_program      program_id: transactions to it create the writable non-signer accounts
                   they name that do not exist yet, owned by the program (a stand-in for a
                   program that creates its accounts)
  fail             method, code, message, times (-1 = always): a JSON-RPC error reply
  http_error       method, status, body, times: a bare HTTP error
  raw_reply        method, body, times: this text as the whole reply body (malformed replies)
  delay            method, seconds: wait before answering (time-out tests)
  status_mode      mode: "finalized" (default), "confirmed", "processed" or "never"
                   (statuses of new signatures never appear)
  expire_after     polls: isBlockhashValid answers true this many times per blockhash, then
                   false (-1, the default, keeps blockhashes valid)
  tx_error         err (JSON), times: the status of the next sent transactions carries err
  pending_polls    polls: a new signature shows no status for this many status queries
GET /control/transactions: every received transaction, in order:
  {"signature", "wire" (base64), "verified", "accounts", "header", "blockhash",
   "instructions": [{"program", "accounts": [{"pubkey", "signer", "writable"}], "data" (hex)}]}
GET /control/calls: every JSON-RPC request, in order: {"method", "params"}.
GET /control/accounts: the accounts held, by address.
"""

import argparse
import base64
import hashlib
import json
import os
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# ---------------------------------------------------------------- base58

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58encode(data: bytes) -> str:
    zeros = len(data) - len(data.lstrip(b"\0"))
    number = int.from_bytes(data, "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = ALPHABET[digit] + text
    return "1" * zeros + text


def b58decode(text: str) -> bytes:
    number = 0
    for char in text:
        index = ALPHABET.find(char)
        if index < 0:
            raise ValueError("invalid base58")
        number = number * 58 + index
    ones = len(text) - len(text.lstrip("1"))
    body = number.to_bytes((number.bit_length() + 7) // 8, "big") if number else b""
    return b"\0" * ones + body


def pubkey_bytes(text: str) -> bytes:
    raw = b58decode(text)
    if len(raw) != 32:
        raise ValueError("wrong size")
    return raw


# ---------------------------------------------------------------- ed25519 verification (RFC 8032)

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def _recover_x(y, sign):
    if y >= P:
        return None
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    if x2 == 0:
        return None if sign else 0
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * SQRT_M1 % P
    if (x * x - x2) % P:
        return None
    if (x & 1) != sign:
        x = P - x
    return x


def _decompress(encoded):
    y = int.from_bytes(encoded, "little")
    sign = y >> 255
    y &= (1 << 255) - 1
    x = _recover_x(y, sign)
    if x is None:
        return None
    return (x, y, 1, x * y % P)


def _add(p, q):
    a = (p[1] - p[0]) * (q[1] - q[0]) % P
    b = (p[1] + p[0]) * (q[1] + q[0]) % P
    c = 2 * p[3] * q[3] * D % P
    d = 2 * p[2] * q[2] % P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def _mul(scalar, point):
    result = (0, 1, 1, 0)
    while scalar:
        if scalar & 1:
            result = _add(result, point)
        point = _add(point, point)
        scalar >>= 1
    return result


def _equal(p, q):
    return (p[0] * q[2] - q[0] * p[2]) % P == 0 and (p[1] * q[2] - q[1] * p[2]) % P == 0


_BY = 4 * pow(5, P - 2, P) % P
_BX = _recover_x(_BY, 0)
BASE = (_BX, _BY, 1, _BX * _BY % P)


def ed25519_verify(public: bytes, message: bytes, signature: bytes) -> bool:
    if len(public) != 32 or len(signature) != 64:
        return False
    a = _decompress(public)
    r = _decompress(signature[:32])
    if a is None or r is None:
        return False
    s = int.from_bytes(signature[32:], "little")
    if s >= L:
        return False
    h = int.from_bytes(hashlib.sha512(signature[:32] + public + message).digest(), "little") % L
    return _equal(_mul(s, BASE), _add(r, _mul(h, a)))


# ---------------------------------------------------------------- legacy transactions


class Malformed(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise Malformed("truncated")
        piece = self.data[self.pos:self.pos + n]
        self.pos += n
        return piece

    def u8(self):
        return self.take(1)[0]

    def compact(self):
        value = 0
        for i in range(3):
            byte = self.u8()
            value |= (byte & 0x7F) << (7 * i)
            if not byte & 0x80:
                return value
        raise Malformed("compact-u16 too long")


def parse_transaction(wire: bytes):
    reader = Reader(wire)
    signatures = [reader.take(64) for _ in range(reader.compact())]
    message_start = reader.pos
    header = [reader.u8(), reader.u8(), reader.u8()]
    if header[0] & 0x80:
        raise Malformed("versioned message")
    keys = [reader.take(32) for _ in range(reader.compact())]
    blockhash = reader.take(32)
    instructions = []
    for _ in range(reader.compact()):
        program = reader.u8()
        accounts = list(reader.take(reader.compact()))
        data = reader.take(reader.compact())
        if program >= len(keys) or any(index >= len(keys) for index in accounts):
            raise Malformed("index out of range")
        instructions.append((program, accounts, data))
    if reader.pos != len(wire):
        raise Malformed("trailing bytes")
    if len(signatures) != header[0] or header[0] > len(keys):
        raise Malformed("signature count")
    return signatures, wire[message_start:], header, keys, blockhash, instructions


def is_writable(index, header, count):
    signers, ro_signed, ro_unsigned = header
    if index < signers:
        return index < signers - ro_signed
    return index < count - ro_unsigned


# ---------------------------------------------------------------- zstd in raw blocks

RAW_BLOCK_MAX = 128 * 1024


def zstd_raw_frame(data: bytes) -> bytes:
    """A valid zstd frame that stores the data uncompressed (raw blocks)."""
    # Single segment, 8-byte content size, no checksum, no dictionary.
    frame = bytearray(b"\x28\xb5\x2f\xfd\xe0") + len(data).to_bytes(8, "little")
    offsets = list(range(0, len(data), RAW_BLOCK_MAX)) or [0]
    for i, start in enumerate(offsets):
        block = data[start:start + RAW_BLOCK_MAX]
        last = 1 if i == len(offsets) - 1 else 0
        frame += ((len(block) << 3) | last).to_bytes(3, "little") + block
    return bytes(frame)


# ---------------------------------------------------------------- state


def rent_exempt_minimum(size):
    return (128 + size) * 3480 * 2


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.balances = {}
        self.accounts = {}
        self.programs = set()
        self.statuses = {}
        self.blockhashes = {}
        self.transactions = []
        self.calls = []
        self.faults = {}
        self.delays = {}
        self.status_mode = "finalized"
        self.expire_after = -1
        self.tx_errors = []
        self.pending_polls = 0
        self.slot = 1000

    def take_fault(self, method):
        fault = self.faults.get(method)
        if not fault:
            return None
        if fault["times"] > 0:
            fault["times"] -= 1
            if fault["times"] == 0:
                del self.faults[method]
        return fault

    def new_status(self, err=None):
        self.slot += 1
        return {"slot": self.slot, "err": err, "mode": self.status_mode, "pending": self.pending_polls}


STATE = State()


class RpcFailure(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def context(value):
    return {"context": {"apiVersion": "1.18.0", "slot": STATE.slot}, "value": value}


def config_of(params, index):
    if len(params) > index and isinstance(params[index], dict):
        return params[index]
    return {}


def encode_account(account):
    data = account["data"]
    return {
        "data": [base64.b64encode(zstd_raw_frame(data)).decode(), "base64+zstd"],
        "executable": account["executable"],
        "lamports": account["lamports"],
        "owner": account["owner"],
        "rentEpoch": 18446744073709551615,
        "space": len(data),
    }


def signature_status(signature):
    status = STATE.statuses.get(signature)
    if status is None or status["mode"] == "never":
        return None
    if status["pending"] > 0:
        status["pending"] -= 1
        return None
    mode = status["mode"]
    return {
        "slot": status["slot"],
        "confirmations": None if mode == "finalized" else (1 if mode == "confirmed" else 0),
        "err": status["err"],
        "status": {"Ok": None} if status["err"] is None else {"Err": status["err"]},
        "confirmationStatus": mode,
    }


def handle_send(params):
    if not params or not isinstance(params[0], str):
        raise RpcFailure(-32602, "Invalid params: expected a transaction text")
    encoding = config_of(params, 1).get("encoding", "base58")
    try:
        wire = base64.b64decode(params[0], validate=True) if encoding == "base64" else b58decode(params[0])
        signatures, message, header, keys, blockhash, instructions = parse_transaction(wire)
    except (ValueError, Malformed) as error:
        raise RpcFailure(-32602, "invalid transaction: failed to deserialize: %s" % error)
    verified = all(ed25519_verify(keys[i], message, sig) for i, sig in enumerate(signatures))
    record = {
        "signature": b58encode(signatures[0]) if signatures else "",
        "wire": params[0] if encoding == "base64" else base64.b64encode(wire).decode(),
        "verified": verified,
        "header": header,
        "blockhash": b58encode(blockhash),
        "accounts": [b58encode(k) for k in keys],
        "instructions": [
            {
                "program": b58encode(keys[program]),
                "accounts": [
                    {"pubkey": b58encode(keys[i]), "signer": i < header[0],
                     "writable": is_writable(i, header, len(keys))}
                    for i in accounts
                ],
                "data": data.hex(),
            }
            for program, accounts, data in instructions
        ],
    }
    STATE.transactions.append(record)
    if not verified:
        raise RpcFailure(-32003, "Transaction signature verification failure")
    if record["blockhash"] not in STATE.blockhashes:
        raise RpcFailure(-32002, "Transaction simulation failed: Blockhash not found")
    err = STATE.tx_errors.pop(0) if STATE.tx_errors else None
    if err is None:
        for instruction in record["instructions"]:
            if instruction["program"] not in STATE.programs:
                continue
            for meta in instruction["accounts"]:
                if meta["writable"] and not meta["signer"] and meta["pubkey"] not in STATE.accounts:
                    STATE.accounts[meta["pubkey"]] = {
                        "lamports": rent_exempt_minimum(0), "owner": instruction["program"],
                        "data": b"", "executable": False}
    STATE.statuses[record["signature"]] = STATE.new_status(err)
    return record["signature"]


def handle_rpc(method, params):
    if method == "getHealth":
        return "ok"
    if method == "getBalance":
        return context(STATE.balances.get(params[0], 0))
    if method == "requestAirdrop":
        key, lamports = params[0], params[1]
        pubkey_bytes(key)
        if not isinstance(lamports, int) or lamports < 0:
            raise RpcFailure(-32602, "Invalid params: lamports")
        STATE.balances[key] = STATE.balances.get(key, 0) + lamports
        signature = b58encode(secrets.token_bytes(64))
        STATE.statuses[signature] = STATE.new_status()
        return signature
    if method == "getSignatureStatuses":
        return context([signature_status(s) for s in params[0]])
    if method == "getAccountInfo":
        account = STATE.accounts.get(params[0])
        if config_of(params, 1).get("encoding") != "base64+zstd":
            raise RpcFailure(-32602, "this test endpoint only speaks base64+zstd")
        return context(encode_account(account) if account else None)
    if method == "getLatestBlockhash":
        blockhash = b58encode(secrets.token_bytes(32))
        STATE.blockhashes[blockhash] = STATE.expire_after
        return context({"blockhash": blockhash, "lastValidBlockHeight": STATE.slot + 150})
    if method == "isBlockhashValid":
        left = STATE.blockhashes.get(params[0])
        if left is None or left == 0:
            return context(False)
        if left > 0:
            STATE.blockhashes[params[0]] = left - 1
        return context(True)
    if method == "getMinimumBalanceForRentExemption":
        return rent_exempt_minimum(int(params[0]))
    if method == "getProgramAccounts":
        config = config_of(params, 1)
        result = []
        for key, account in STATE.accounts.items():
            if account["owner"] != params[0]:
                continue
            if all(matches(f, account["data"]) for f in config.get("filters", [])):
                result.append({"pubkey": key, "account": encode_account(account)})
        return result
    if method == "sendTransaction":
        return handle_send(params)
    raise RpcFailure(-32601, "Method not found")


def matches(filter_, data):
    if "dataSize" in filter_:
        return len(data) == filter_["dataSize"]
    memcmp = filter_["memcmp"]
    wanted = b58decode(memcmp["bytes"])
    offset = memcmp["offset"]
    return data[offset:offset + len(wanted)] == wanted


def handle_control(op, body):
    if op == "reset":
        STATE.reset()
    elif op == "set_balance":
        STATE.balances[body["pubkey"]] = int(body["lamports"])
    elif op == "set_account":
        STATE.accounts[body["pubkey"]] = {
            "lamports": int(body.get("lamports", 0)), "owner": body["owner"],
            "data": base64.b64decode(body.get("data", "")), "executable": bool(body.get("executable", False))}
    elif op == "remove_account":
        STATE.accounts.pop(body["pubkey"], None)
    elif op == "add_program":
        STATE.programs.add(body["program_id"])
    elif op in ("fail", "http_error", "raw_reply"):
        STATE.faults[body["method"]] = dict(body, kind=op, times=int(body.get("times", -1)))
    elif op == "delay":
        STATE.delays[body["method"]] = float(body["seconds"])
    elif op == "status_mode":
        STATE.status_mode = body["mode"]
    elif op == "expire_after":
        STATE.expire_after = int(body["polls"])
    elif op == "tx_error":
        STATE.tx_errors.extend([body["err"]] * int(body.get("times", 1)))
    elif op == "pending_polls":
        STATE.pending_polls = int(body["polls"])
    else:
        raise KeyError("unknown op " + op)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with STATE.lock:
            if self.path == "/control/transactions":
                return self.reply(200, json.dumps(STATE.transactions))
            if self.path == "/control/calls":
                return self.reply(200, json.dumps(STATE.calls))
            if self.path == "/control/accounts":
                shown = {k: dict(v, data=base64.b64encode(v["data"]).decode()) for k, v in STATE.accounts.items()}
                return self.reply(200, json.dumps(shown))
        self.reply(404, '{"error": "not found"}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.path == "/control":
            try:
                body = json.loads(raw)
                with STATE.lock:
                    handle_control(body["op"], body)
                return self.reply(200, '{"ok": true}')
            except (KeyError, ValueError, TypeError) as error:
                return self.reply(400, json.dumps({"ok": False, "error": str(error)}))
        try:
            request = json.loads(raw)
        except ValueError:
            return self.reply(200, json.dumps({"jsonrpc": "2.0", "id": None,
                                               "error": {"code": -32700, "message": "Parse error"}}))
        method = request.get("method", "")
        params = request.get("params", [])
        with STATE.lock:
            STATE.calls.append({"method": method, "params": params})
            delay = STATE.delays.get(method, 0)
            fault = STATE.take_fault(method)
        if delay:
            time.sleep(delay)
        if fault and fault["kind"] == "http_error":
            return self.reply(int(fault["status"]), fault.get("body", ""), "text/plain")
        if fault and fault["kind"] == "raw_reply":
            return self.reply(200, fault["body"])
        if fault:
            error = {"code": int(fault["code"]), "message": fault["message"]}
            return self.reply(200, json.dumps({"jsonrpc": "2.0", "id": request.get("id"), "error": error}))
        try:
            with STATE.lock:
                result = handle_rpc(method, params)
            body = {"jsonrpc": "2.0", "id": request.get("id"), "result": result}
        except RpcFailure as failure:
            body = {"jsonrpc": "2.0", "id": request.get("id"),
                    "error": {"code": failure.code, "message": failure.message}}
        except (IndexError, KeyError, TypeError, ValueError) as error:
            body = {"jsonrpc": "2.0", "id": request.get("id"),
                    "error": {"code": -32602, "message": "Invalid params: %s" % error}}
        self.reply(200, json.dumps(body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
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


if __name__ == "__main__":
    sys.exit(main())
