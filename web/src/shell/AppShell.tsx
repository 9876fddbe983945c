import { useState, type ReactNode } from "react";
import { TopBar } from "./TopBar";
import { Sidebar } from "./Sidebar";
import { ChatColumn } from "./ChatColumn";
import { CHAT_START_WIDTH } from "./nav";

export function AppShell({ path, children }: { path: string; children: ReactNode }) {
  const [chatOpen, setChatOpen] = useState(true);
  const [chatWidth, setChatWidth] = useState(CHAT_START_WIDTH);
  return (
    <div className="app-shell" data-testid="app-shell">
      <TopBar chatOpen={chatOpen} toggleChat={() => setChatOpen((o) => !o)} />
      <div className="app-row">
        <Sidebar path={path} />
        <main className="app-main">{children}</main>
        <ChatColumn open={chatOpen} width={chatWidth} setOpen={setChatOpen} setWidth={setChatWidth} />
      </div>
    </div>
  );
}
