"""The loopback Solana JSON-RPC peer (tests/peers/solana_rpc.py) as a child process of a test.

    from solana_peer import SolanaRpcPeer
    with SolanaRpcPeer() as rpc:
        rpc.control("set_balance", pubkey=address, lamports=1_000_000_000)
        app = AppSession(env={"SOLANA_RPC_URL": rpc.url})
        ...
        rpc.calls()          # every JSON-RPC request it received, in order
"""

from loopback_peer import LoopbackPeer


class SolanaRpcPeer(LoopbackPeer):
    """Control operations (see tests/peers/solana_rpc.py): set_balance, fail, delay, ..."""

    script = "solana_rpc.py"
    name = "the RPC peer"

    def calls(self):
        return self._get("calls")

    def transactions(self):
        return self._get("transactions")

    def accounts(self):
        return self._get("accounts")
