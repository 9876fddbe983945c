#!/usr/bin/python3
"""A loopback Solana JSON-RPC endpoint for tests (standard library only).

Usage: solana_rpc.py [--port N] [--port-file PATH]
  --port 0 (the default) binds a free port on 127.0.0.1; the port is printed as "PORT <n>" and,
  with --port-file, written to that file (atomically) once the server accepts connections.

JSON-RPC on POST /. Methods: getBalance, requestAirdrop, getSignatureStatuses, getAccountInfo
(base64+zstd), getLatestBlockhash, isBlockhashValid, getMinimumBalanceForRentExemption,
getProgramAccounts (memcmp and dataSize filters; encoding base64 or base64+zstd as asked;
withContext), sendTransaction (base64 wire form; every ed25519 signature is verified here, a bad
one is refused with -32003), getHealth.

Programs the endpoint knows by their published rules (a transaction breaking one is refused in
preflight with -32002, and nothing of it is applied):
  System          CreateAccount (0): the funding and the new account must sign; the new
                  account must not exist; it is created with the space and owner. Transfer (2):
                  the source must sign.
  SPL Token       InitializeMint (0): the mint must be an 82-byte account of the Token program,
                  not yet initialised; it is filled with the authorities and decimals.
  Token Metadata  only CreateMetadataAccountV3 (33): the metadata address must be the mint's
                  derived one, the mint an initialised mint, the mint authority, payer and update
                  authority must sign, the texts within 32/10/200 bytes; every other
                  instruction (the removed ones included) fails.
  add_program ids the first account must sign (the wallet of every registry instruction).

Controls: POST /control with a JSON object {"op": ..., ...}; replies {"ok": true, ...}.
  reset                                  back to the start state
  set_balance      pubkey, lamports
  set_account      pubkey, owner, lamports, data (base64, default ""), executable (false)
  remove_account   pubkey
  add_program      program_id: transactions to it create the writable non-signer accounts
                   they name that do not exist yet, owned by the program (a stand-in for a
                   program that creates its accounts)
  agent_account    pubkey, owner (program), wallet, name, description, protocols,
                   capabilities [[text, [[a, b], ...]], ...], pricing [[id, price, limit, token]],
                   name_hex (raw name bytes, in place of name), capability_count (in place of
                   the list's own), trailing_hex (bytes after the pricing list), cut (drop this
                   many bytes at the end): an agent account laid out as the registry writes it
  stats_account    pubkey, owner, calls, volume, reputation, size (default 28)
  stake_account    pubkey, owner, amount, size (default 16)
  named_account    pubkey, owner, agent, amount, size (default 80): an account naming an
                   agent at offset 40 (escrow or receipt), the amount at 72
  fail             method, code, message, times (-1 = always): a JSON-RPC error reply
  http_error       method, status, body, times: a bare HTTP error
  raw_reply        method, body, times: this text as the whole reply body (malformed replies)
  bulk_accounts    count, size, times: getProgramAccounts answers count accounts of size bytes
                   of data each (base64, owned by the program asked about), whatever the filters:
                   replies of tens of MB, made for each call
  delay            method, seconds: wait before answering (time-out tests)
  release          method: ends the delay of the method, answering the calls it holds now
                   (work that runs while the application waits for its reply)
  barrier          method, count, seconds: hold every call to the method until count of them
                   have arrived, then answer them all; a call still held after seconds fails
                   with -32000 "barrier: <n> of <count> calls arrived" (concurrency tests)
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

import base64
import hashlib
import json
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

from loopback_http import serve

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
        # A delay's wake-up by method: release sets it.
        self.releases = getattr(self, "releases", {})
        for event in self.releases.values():
            event.set()
        self.releases = {}
        self.barriers = {}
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


def encode_account(account, encoding="base64+zstd"):
    data = account["data"]
    packed = zstd_raw_frame(data) if encoding == "base64+zstd" else data
    return {
        "data": [base64.b64encode(packed).decode(), encoding],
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
        # Every instruction is checked against a copy; only a transaction that passes whole lands.
        accounts = {key: dict(value) for key, value in STATE.accounts.items()}
        for index, instruction in enumerate(record["instructions"]):
            refusal = run_instruction(instruction, accounts)
            if refusal:
                raise RpcFailure(-32002, "Transaction simulation failed: Error processing Instruction %d: %s"
                                 % (index, refusal))
        STATE.accounts = accounts
    STATE.statuses[record["signature"]] = STATE.new_status(err)
    return record["signature"]


SYSTEM_PROGRAM = "11111111111111111111111111111111"
TOKEN_PROGRAM = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"
METADATA_PROGRAM = "metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s"
RENT_SYSVAR = "SysvarRent111111111111111111111111111111111"
MINT_SIZE = 82


def on_curve(key: bytes) -> bool:
    return _decompress(key) is not None


def find_program_address(seeds, program: bytes):
    for bump in range(255, -1, -1):
        digest = hashlib.sha256(b"".join(seeds) + bytes([bump]) + program + b"ProgramDerivedAddress").digest()
        if not on_curve(digest):
            return digest, bump
    raise ValueError("no bump")


class Bytes:
    """Borsh reading of instruction data; runs out with Malformed."""

    def __init__(self, data):
        self.reader = Reader(data)

    def u8(self):
        return self.reader.u8()

    def u16(self):
        return int.from_bytes(self.reader.take(2), "little")

    def u32(self):
        return int.from_bytes(self.reader.take(4), "little")

    def u64(self):
        return int.from_bytes(self.reader.take(8), "little")

    def key(self):
        return b58encode(self.reader.take(32))

    def text(self):
        return self.reader.take(self.u32())

    def at_end(self):
        return self.reader.pos == len(self.reader.data)


def run_instruction(instruction, accounts):
    """The refusal text of an instruction that breaks its program's rules, else None (and the
    accounts it creates or fills are written to accounts)."""
    program = instruction["program"]
    metas = instruction["accounts"]
    data = bytes.fromhex(instruction["data"])
    try:
        if program == SYSTEM_PROGRAM:
            return run_system(metas, Bytes(data), accounts)
        if program == TOKEN_PROGRAM:
            return run_token(metas, Bytes(data), accounts)
        if program == METADATA_PROGRAM:
            return run_metadata(metas, Bytes(data), accounts)
    except (Malformed, IndexError):
        return "invalid instruction data"
    if program in STATE.programs:
        if not metas or not metas[0]["signer"]:
            return "missing required signature for instruction"
        for meta in metas:
            if meta["writable"] and not meta["signer"] and meta["pubkey"] not in accounts:
                accounts[meta["pubkey"]] = {
                    "lamports": rent_exempt_minimum(0), "owner": program, "data": b"", "executable": False}
    return None


def run_system(metas, data, accounts):
    index = data.u32()
    if index == 0:
        lamports, space, owner = data.u64(), data.u64(), data.key()
        if len(metas) < 2 or not data.at_end():
            return "invalid instruction data"
        if not (metas[0]["signer"] and metas[1]["signer"]):
            return "missing required signature for instruction"
        if not (metas[0]["writable"] and metas[1]["writable"]):
            return "instruction requires a writable account"
        new = metas[1]["pubkey"]
        if new in accounts:
            return "custom program error: 0x0"  # the address is already in use
        accounts[new] = {"lamports": lamports, "owner": owner, "data": bytes(space), "executable": False}
        return None
    if index == 2:
        if not metas or not metas[0]["signer"]:
            return "missing required signature for instruction"
        return None
    return "invalid instruction data"


def run_token(metas, data, accounts):
    if data.u8() != 0:
        return "invalid instruction data"
    decimals, authority = data.u8(), data.reader.take(32)
    has_freeze = data.u8()
    freeze = data.reader.take(32) if has_freeze == 1 else None
    if has_freeze not in (0, 1) or not data.at_end() or len(metas) < 2:
        return "invalid instruction data"
    if metas[1]["pubkey"] != RENT_SYSVAR or not metas[0]["writable"]:
        return "invalid account data for instruction"
    mint = accounts.get(metas[0]["pubkey"])
    if mint is None or mint["owner"] != TOKEN_PROGRAM or len(mint["data"]) != MINT_SIZE:
        return "invalid account data for instruction"
    if mint["data"][45] == 1:
        return "custom program error: 0x6"  # already in use
    mint["data"] = (b"\1\0\0\0" + authority + bytes(8) + bytes([decimals, 1]) +
                    (b"\1\0\0\0" + freeze if freeze else bytes(36)))
    return None


def run_metadata(metas, data, accounts):
    if data.u8() != 33:
        return "custom program error: 0x39"  # a removed instruction
    name, symbol, uri = data.text(), data.text(), data.text()
    data.u16()
    for _ in range(3):  # creators, collection, uses: only None is built here
        if data.u8() != 0:
            return "invalid instruction data"
    data.u8()
    if data.u8() != 0 or not data.at_end():
        return "invalid instruction data"
    if len(name) > 32 or len(symbol) > 10 or len(uri) > 200:
        return "custom program error: 0xb"  # a text over its limit
    if len(metas) < 5:
        return "not enough account keys given to the instruction"
    metadata, mint_key, authority, payer, update = (m for m in metas[:5])
    if not (authority["signer"] and payer["signer"] and update["signer"]):
        return "missing required signature for instruction"
    if not metadata["writable"] or not payer["writable"]:
        return "instruction requires a writable account"
    derived, _ = find_program_address(
        [b"metadata", pubkey_bytes(METADATA_PROGRAM), pubkey_bytes(mint_key["pubkey"])], pubkey_bytes(METADATA_PROGRAM))
    if b58encode(derived) != metadata["pubkey"] or metadata["pubkey"] in accounts:
        return "custom program error: 0x5"  # wrong or used metadata address
    mint = accounts.get(mint_key["pubkey"])
    if mint is None or mint["owner"] != TOKEN_PROGRAM or len(mint["data"]) != MINT_SIZE or mint["data"][45] != 1:
        return "custom program error: 0x20"  # not a mint
    if mint["data"][4:36] != pubkey_bytes(authority["pubkey"]):
        return "custom program error: 0x2a"  # not the mint authority
    accounts[metadata["pubkey"]] = {"lamports": rent_exempt_minimum(679), "owner": METADATA_PROGRAM,
                                    "data": b"\4" + pubkey_bytes(update["pubkey"]) + pubkey_bytes(mint_key["pubkey"])
                                    + len(name).to_bytes(4, "little") + name, "executable": False}
    return None


def borsh_text(value) -> bytes:
    raw = value if isinstance(value, bytes) else value.encode()
    return len(raw).to_bytes(4, "little") + raw


def agent_layout(body) -> bytes:
    name = bytes.fromhex(body["name_hex"]) if "name_hex" in body else body.get("name", "").encode()
    out = bytearray(bytes(range(8)))  # any discriminator
    out += pubkey_bytes(body["wallet"])
    out += borsh_text(name) + borsh_text(body.get("description", ""))
    protocols = body.get("protocols", [])
    out += len(protocols).to_bytes(4, "little") + b"".join(borsh_text(p) for p in protocols)
    capabilities = body.get("capabilities", [])
    out += int(body.get("capability_count", len(capabilities))).to_bytes(4, "little")
    for text, pairs in capabilities:
        out += borsh_text(text) + len(pairs).to_bytes(4, "little")
        out += b"".join(borsh_text(a) + borsh_text(b) for a, b in pairs)
    pricing = body.get("pricing", [])
    out += len(pricing).to_bytes(4, "little")
    for tier, price, limit, token in pricing:
        out += borsh_text(tier) + int(price).to_bytes(8, "little") + int(limit).to_bytes(4, "little")
        out += borsh_text(token)
    out += bytes.fromhex(body.get("trailing_hex", ""))
    cut = int(body.get("cut", 0))
    return bytes(out[:len(out) - cut] if cut else out)


def sized(prefix: bytes, size) -> bytes:
    return (prefix + bytes(max(0, size - len(prefix))))[:size]


def put_account(body, data):
    STATE.accounts[body["pubkey"]] = {"lamports": int(body.get("lamports", rent_exempt_minimum(len(data)))),
                                      "owner": body["owner"], "data": data, "executable": False}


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
        encoding = config.get("encoding", "base58")
        if encoding not in ("base64", "base64+zstd"):
            raise RpcFailure(-32602, "this test endpoint only speaks base64 and base64+zstd")
        pubkey_bytes(params[0])
        result = []
        for key, account in STATE.accounts.items():
            if account["owner"] != params[0]:
                continue
            if all(matches(f, account["data"]) for f in config.get("filters", [])):
                result.append({"pubkey": key, "account": encode_account(account, encoding)})
        return context(result) if config.get("withContext") else result
    if method == "sendTransaction":
        return handle_send(params)
    raise RpcFailure(-32601, "Method not found")


def matches(filter_, data):
    if "dataSize" in filter_:
        return len(data) == filter_["dataSize"]
    memcmp = filter_["memcmp"]
    if memcmp.get("encoding", "base58") == "base64":
        wanted = base64.b64decode(memcmp["bytes"])
    else:
        wanted = b58decode(memcmp["bytes"])
    offset = memcmp["offset"]
    return data[offset:offset + len(wanted)] == wanted


def bulk_accounts_reply(request_id, program, count, size):
    """A getProgramAccounts reply of count alike accounts, as text: one entry repeated."""
    data = base64.b64encode(bytes(i % 251 for i in range(size))).decode()
    entry = json.dumps({"pubkey": b58encode(hashlib.sha256(b"bulk").digest()),
                        "account": {"data": [data, "base64"], "executable": False, "lamports": 1,
                                    "owner": program, "rentEpoch": 0, "space": size}})
    return '{"jsonrpc":"2.0","id":%s,"result":[%s]}' % (json.dumps(request_id), ",".join([entry] * count))


def handle_control(op, body):
    if op == "reset":
        STATE.reset()
    elif op == "set_balance":
        STATE.balances[body["pubkey"]] = int(body["lamports"])
    elif op == "set_account":
        STATE.accounts[body["pubkey"]] = {
            "lamports": int(body.get("lamports", 0)), "owner": body["owner"],
            "data": base64.b64decode(body.get("data", "")), "executable": bool(body.get("executable", False))}
    elif op == "agent_account":
        put_account(body, agent_layout(body))
    elif op == "stats_account":
        prefix = bytes(8) + int(body.get("calls", 0)).to_bytes(8, "little") + \
            int(body.get("volume", 0)).to_bytes(8, "little") + int(body.get("reputation", 0)).to_bytes(4, "little")
        put_account(body, sized(prefix, int(body.get("size", 28))))
    elif op == "stake_account":
        prefix = bytes(8) + int(body.get("amount", 0)).to_bytes(8, "little")
        put_account(body, sized(prefix, int(body.get("size", 16))))
    elif op == "named_account":
        prefix = bytes(40) + pubkey_bytes(body["agent"]) + int(body.get("amount", 0)).to_bytes(8, "little")
        put_account(body, sized(prefix, int(body.get("size", 80))))
    elif op == "remove_account":
        STATE.accounts.pop(body["pubkey"], None)
    elif op == "add_program":
        STATE.programs.add(body["program_id"])
    elif op in ("fail", "http_error", "raw_reply"):
        STATE.faults[body["method"]] = dict(body, kind=op, times=int(body.get("times", -1)))
    elif op == "bulk_accounts":
        STATE.faults["getProgramAccounts"] = {"kind": op, "count": int(body["count"]), "size": int(body["size"]),
                                              "times": int(body.get("times", -1))}
    elif op == "delay":
        STATE.delays[body["method"]] = float(body["seconds"])
        STATE.releases[body["method"]] = threading.Event()
    elif op == "release":
        STATE.delays.pop(body["method"], None)
        event = STATE.releases.pop(body["method"], None)
        if event:
            event.set()
    elif op == "barrier":
        STATE.barriers[body["method"]] = {"count": int(body["count"]), "seconds": float(body["seconds"]),
                                          "arrived": 0}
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


BARRIER = threading.Condition()


def hold_at_barrier(method):
    """Waits until the method's barrier is full; the failure text when it never fills."""
    with BARRIER:
        with STATE.lock:
            barrier = STATE.barriers.get(method)
        if not barrier:
            return None
        barrier["arrived"] += 1
        BARRIER.notify_all()
        if BARRIER.wait_for(lambda: barrier["arrived"] >= barrier["count"], barrier["seconds"]):
            return None
        return "barrier: %d of %d calls arrived" % (barrier["arrived"], barrier["count"])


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
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a client may stop reading a reply it refuses (one too large for it)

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
            release = STATE.releases.get(method)
            fault = STATE.take_fault(method)
        if delay and release:
            release.wait(delay)
        elif delay:
            time.sleep(delay)
        held = hold_at_barrier(method)
        if held:
            return self.reply(200, json.dumps({"jsonrpc": "2.0", "id": request.get("id"),
                                               "error": {"code": -32000, "message": held}}))
        if fault and fault["kind"] == "http_error":
            return self.reply(int(fault["status"]), fault.get("body", ""), "text/plain")
        if fault and fault["kind"] == "raw_reply":
            return self.reply(200, fault["body"])
        if fault and fault["kind"] == "bulk_accounts":
            return self.reply(200, bulk_accounts_reply(request.get("id"), params[0], fault["count"], fault["size"]))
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
    return serve(Handler)


if __name__ == "__main__":
    sys.exit(main())
