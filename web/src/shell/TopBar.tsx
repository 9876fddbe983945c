import { useConfigQuery } from "../lib/hooks";
import { clusterOf } from "../lib/config";
import { ProductMark } from "./ProductMark";
import { WalletStatus } from "./WalletStatus";
import { IconChat } from "../components/Icons";

export function TopBar({ chatOpen, toggleChat }: { chatOpen: boolean; toggleChat: () => void }) {
  const config = useConfigQuery();
  return (
    <header className="topbar">
      <ProductMark />
      <div className="topbar-right">
        <button type="button" className="icon-button" title={chatOpen ? "Close chat" : "Open chat"} onClick={toggleChat} data-testid="chat-toggle">
          <IconChat />
        </button>
        <span className="cluster-badge" data-testid="cluster-badge">
          {clusterOf(config.data)}
        </span>
        <WalletStatus />
      </div>
    </header>
  );
}
