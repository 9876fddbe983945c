import { useEscapeKey, useMenuKeys } from "../lib/keys";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "../i18n";
import { isMissingCommandFailure, useBalance, useSolPrice, useUsdcBalance, useUser, useWallet } from "../lib/hooks";
import { formatSol, formatUsdc, shorten, usdValue } from "../lib/format";
import { toast } from "../lib/toast";
import { copyText } from "../components/clipboard";
import { openOutside } from "../components/ExternalLink";
import { SOLSCAN_BASE } from "../lib/endpoints";
import { IconCheck, IconCopy, IconExternal, IconShield } from "../components/Icons";

const UNREAD = "—";

function Chips({ sol, usdc, price, reason }: { sol: string; usdc: string; price: number | null; reason: string | null }) {
  return (
    <span className="chips" title={reason ?? undefined}>
      {/* The signer key's account, not a loaded wallet's (the wallet page names that one). */}
      <span className="chip-label muted small" data-testid="balance-account">
        Keystore
      </span>
      <span className="chip" data-testid="sol-chip">
        <img src="/SOL_logo.png" alt="" width={14} height={14} />
        <span data-testid="sol-amount">{sol}</span> SOL
        {price !== null && sol !== UNREAD && <span className="muted"> ~${usdValue(sol, price)}</span>}
      </span>
      <span className="chip" data-testid="usdc-chip">
        <img src="/USDC_logo.png" alt="" width={14} height={14} />
        {usdc} USDC
      </span>
    </span>
  );
}

function errorText(e: unknown): string {
  return e instanceof Error && e.message ? e.message : String(e ?? "");
}

export function WalletStatus() {
  const { t } = useTranslation();
  const wallet = useWallet();
  const { logout } = useUser();
  const connected = wallet.isConnected;
  const pubkey = wallet.pubkey;
  const balance = useBalance(wallet.pubkey, wallet.isConnected);
  const usdc = useUsdcBalance(wallet.pubkey, wallet.isConnected);
  const price = useSolPrice();
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ top: 0, right: 0 });

  const place = () => {
    const b = buttonRef.current?.getBoundingClientRect();
    if (b) setPos({ top: b.bottom + 6, right: Math.max(0, window.innerWidth - b.right) });
  };
  useLayoutEffect(() => {
    if (open) place();
  }, [open]);
  useEscapeKey(open, () => setOpen(false));
  const keys = useMenuKeys(open, setOpen, buttonRef, menuRef);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open]);

  // An amount is shown only once it was read; a failed reading shows why, never a zero.
  const solRead = connected && !balance.isError && balance.dataUpdatedAt > 0;
  const sol = solRead ? formatSol(balance.data?.sol ?? 0) : UNREAD;
  const usdcRead = connected && !usdc.isError && usdc.dataUpdatedAt > 0;
  const usdcText = usdcRead ? formatUsdc(usdc.data?.formatted ?? 0) : UNREAD;
  const reason = !connected ? null : balance.isError ? errorText(balance.error) : usdc.isError
        ? `USDC: ${isMissingCommandFailure(usdc.error) ? t.featureNoBackend : errorText(usdc.error)}`
        : null;
  const name = wallet.activeUser?.displayName;
  const letter = name ? name[0].toUpperCase() : "?";

  const copy = async () => {
    if (!pubkey) return;
    if (await copyText(pubkey)) {
      toast.success(t.commonSuccess || "Address copied!");
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } else {
      toast.error("Failed to copy");
    }
  };
  const doLogout = async () => {
    setOpen(false);
    try {
      await logout();
      window.location.reload();
    } catch {
      toast.error("Logout failed");
    }
  };

  return (
    <>
      <button
        type="button"
        ref={buttonRef}
        className="wallet-status"
        onClick={() => setOpen((o) => !o)}
        onKeyDown={keys.onOpenerKeyDown}
        aria-haspopup="true"
        aria-expanded={open}
        data-testid="wallet-status"
        data-connected={connected}
      >
        <span className={`status-dot ${connected ? "on" : "off"}`} />
        <Chips sol={sol} usdc={usdcText} price={price} reason={reason} />
        <span className="avatar avatar-round">{letter}</span>
        {connected && pubkey ? (
          <span className="wallet-who">
            <span className="mono">{shorten(pubkey, 4, 4)}</span>
            <span className="muted small">{name ?? "User"}</span>
          </span>
        ) : (
          <span className="amber">Locked</span>
        )}
        <IconShield className={connected ? "green" : "amber"} />
      </button>
      {open && (
        <div
          ref={menuRef}
          className="dropdown"
          style={{ top: pos.top, right: pos.right }}
          onKeyDown={keys.onMenuKeyDown}
          onBlur={keys.onMenuBlur}
          data-testid="wallet-dropdown"
        >
          <div className="dropdown-head">
            <span className="avatar avatar-large">{letter}</span>
            <div>
              <div>{name ?? "Unknown User"}</div>
              <div className="mono small muted">
                {pubkey ? shorten(pubkey, 6, 6) : "Not connected"}
                {pubkey && (
                  <button type="button" className="icon-button" title="Copy address" onClick={copy}>
                    {copied ? <IconCheck /> : <IconCopy />}
                  </button>
                )}
              </div>
            </div>
          </div>
          <div className="dropdown-state">
            <span className={connected ? "green" : "amber"}>{connected ? "Connected" : "Locked"}</span>
            <Chips sol={sol} usdc={usdcText} price={price} reason={reason} />
            {reason && (
              <span className="muted small" data-testid="balance-error">
                {reason}
              </span>
            )}
          </div>
          <div className="dropdown-actions">
            {connected && pubkey && (
              <button type="button" className="menu-item" onClick={() => openOutside(`${SOLSCAN_BASE}/account/${pubkey}`)}>
                <IconExternal /> View on Solscan
              </button>
            )}
            <button type="button" className="menu-item danger" onClick={doLogout} data-testid="logout">
              Logout
            </button>
          </div>
        </div>
      )}
    </>
  );
}
