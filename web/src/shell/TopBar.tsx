import type { ReactNode } from "react";
import { useCluster } from "../lib/hooks";
import { useTranslation } from "../i18n";
import { ProductMark } from "./ProductMark";
import { WalletStatus } from "./WalletStatus";
import { IconChat, IconGrid } from "../components/Icons";

export function TopBar({
  chatOpen,
  toggleChat,
  menuOpen,
  toggleMenu,
  menu,
}: {
  chatOpen: boolean;
  toggleChat: () => void;
  menuOpen?: boolean;
  toggleMenu?: () => void;
  /** The open menu drawer: right after its button, so that Tab reaches its links next. */
  menu?: ReactNode;
}) {
  const { t } = useTranslation();
  const cluster = useCluster();
  return (
    <header className="topbar">
      <div className="topbar-left">
        {/* Shown only where the sidebar does not fit: it then folds into this menu. */}
        <button
          type="button"
          className="icon-button menu-button"
          aria-label={t.shellMenu}
          aria-expanded={!!menuOpen}
          aria-controls="nav-drawer"
          onClick={toggleMenu}
          data-testid="menu-button"
        >
          <IconGrid />
        </button>
        {menu}
        <ProductMark />
      </div>
      <div className="topbar-right">
        <button type="button" className="icon-button" title={chatOpen ? "Close chat" : "Open chat"} onClick={toggleChat} data-testid="chat-toggle">
          <IconChat />
        </button>
        <span className="cluster-badge" data-testid="cluster-badge">
          {cluster}
        </span>
        <WalletStatus />
      </div>
    </header>
  );
}
