// An in-memory stand-in for the back end behind the bridge, speaking the same replies
// (envelopes, bare records, DravikError objects, the shell's plain-text refusals).
import type { DravikBridge } from "../src/lib/bridge";
import { reply } from "./replies";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeUser {
  id: string;
  displayName: string;
  passphrase: string;
}

const signerError = (message: string) => ({
  code: "E_SIGNER",
  message,
  userMessage: "errors.signer.noKeypair",
  recoverable: false,
});

export class FakeBackend {
  calls: Call[] = [];
  users: FakeUser[] = [];
  activeUserId: string | null = null;
  signer: "uninitialized" | "locked" | "unlocked" = "uninitialized";
  pubkey = "7xKp8mN4RqYgZwF3aBcDeFgHiJkLmNoPqRsTuVwXyZ12";
  cluster = "devnet";
  wallets: { id: string; name: string; pubkey: string; cluster: string; isDefault: boolean; isLoaded: boolean }[] = [];
  mnemonic = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  overrides = new Map<string, (args: Record<string, unknown>) => unknown>();

  bridge(): DravikBridge {
    return {
      invoke: (cmd, args = {}) => this.invoke(cmd, args),
      listen: async () => () => {},
    };
  }

  install() {
    window.__DRAVIK__ = this.bridge();
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  private current() {
    const u = this.users.find((x) => x.id === this.activeUserId);
    return {
      activeUser: u ? { id: u.id, displayName: u.displayName, createdAt: "", lastAccessedAt: "", avatar: null } : null,
      isAuthenticated: !!u && this.signer === "unlocked",
      sessionExpiresAt: null,
    };
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const o = this.overrides.get(cmd);
    if (o) return o(args);
    const input = (args.input ?? {}) as Record<string, string>;
    const request = (args.request ?? {}) as Record<string, string>;
    switch (cmd) {
      case "user_current":
        return reply("user_current", this.current());
      case "user_list":
        return reply("user_list", this.users.map((u) => ({ id: u.id, displayName: u.displayName, createdAt: "", lastAccessedAt: "", avatar: null })));
      case "user_create": {
        const id = `usr_${this.users.length + 1}`;
        this.users.push({ id, displayName: input.displayName, passphrase: input.passphrase });
        this.activeUserId = id;
        this.signer = "unlocked";
        return reply("user_create", { id, displayName: input.displayName, createdAt: "", lastAccessedAt: "", avatar: null, seedPhrase: input.seedPhrase ? null : this.mnemonic });
      }
      case "user_switch": {
        const u = this.users.find((x) => x.id === input.userId);
        if (!u) throw signerError(`User '${input.userId}' non trovato`);
        if (u.passphrase !== input.passphrase) throw signerError("Passphrase invalida: Invalid passphrase");
        this.activeUserId = u.id;
        this.signer = "unlocked";
        return reply("user_switch", this.current());
      }
      case "user_logout":
        this.signer = "locked";
        this.activeUserId = null;
        return reply("user_logout", true);
      case "signer_status":
        return reply("signer_status", { status: this.signer, isLocked: this.signer !== "unlocked", hasKeypair: this.signer === "unlocked", pubkey: this.signer === "unlocked" ? this.pubkey : null, autoLockAt: null });
      case "signer_lock":
        this.signer = "locked";
        return reply("signer_lock", null);
      case "signer_unlock": {
        const u = this.users.find((x) => x.id === this.activeUserId) ?? this.users[0];
        if (!u || u.passphrase !== input.passphrase) throw signerError("Invalid passphrase");
        this.signer = "unlocked";
        return reply("signer_unlock", null);
      }
      case "signer_set_auto_lock":
        return reply("signer_set_auto_lock", this.signer === "unlocked");
      case "signer_generate_seed":
        return reply("signer_generate_seed", { mnemonic: this.mnemonic, wordCount: 12 });
      case "signer_restore_from_seed":
        this.signer = "unlocked";
        return reply("signer_restore_from_seed", { pubkey: this.pubkey, metadata: null });
      case "get_config":
        return reply("get_config", { rpcUrl: "https://api.devnet.solana.com", programId: "Prog1111", cluster: this.cluster });
      case "switch_cluster":
        this.cluster = String(args.cluster);
        return reply("switch_cluster", { rpcUrl: `http://127.0.0.1:1/${this.cluster}`, programId: "Prog1111", cluster: this.cluster });
      case "list_wallets":
        return reply("list_wallets", this.wallets);
      case "create_wallet": {
        const w = { id: `wallet_${this.wallets.length + 1}`, name: request.name, pubkey: `Wa11et${this.wallets.length + 1}PubkeyAbcdefghijkmnopqrstuvwxyz12`, cluster: request.cluster, isDefault: this.wallets.length === 0, isLoaded: false };
        this.wallets.push(w);
        return reply("create_wallet", w);
      }
      case "switch_wallet": {
        const w = this.wallets.find((x) => x.id === request.walletId);
        if (!w) throw signerError(`Wallet '${request.walletId}' non trovato nel config`);
        // The switched wallet becomes the default one as well as the loaded one.
        for (const x of this.wallets) {
          x.isLoaded = x === w;
          x.isDefault = x === w;
        }
        return reply("switch_wallet", w.pubkey);
      }
      case "wallet_status": {
        const w = this.wallets.find((x) => x.isLoaded);
        return reply("wallet_status", { isLoaded: !!w, pubkey: w?.pubkey ?? null });
      }
      case "wallet_balance": {
        // Without a pubkey the default wallet's key is read, loaded or not.
        const w = this.wallets.find((x) => x.isDefault);
        if (!w && !request.pubkey) throw signerError("Nessun wallet attivo. Carica o crea un wallet.");
        return reply("wallet_balance", { pubkey: request.pubkey || (w?.pubkey ?? ""), sol: "1.500000000", lamports: 1500000000 });
      }
      case "agent_list":
        return reply("agent_list", []);
      // The shell's own answers.
      case "plugin:app|name":
        return "Quorvel Dravik";
      case "plugin:app|version":
        return "0.1.0";
      default:
        throw `Command ${cmd} not found`;
    }
  }
}
