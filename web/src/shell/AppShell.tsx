import { useEffect, useState, type ReactNode } from "react";
import { useLocation } from "react-router-dom";
import { TopBar } from "./TopBar";
import { Sidebar } from "./Sidebar";
import { ChatColumn } from "./ChatColumn";
import { CHAT_START_WIDTH } from "./nav";

export function AppShell({ children }: { children: ReactNode }) {
  const path = useLocation().pathname;
  const [chatOpen, setChatOpen] = useState(true);
  const [chatWidth, setChatWidth] = useState(CHAT_START_WIDTH);
  const [menuOpen, setMenuOpen] = useState(false);
  // An entry chosen in the narrow menu has been followed: the menu is done.
  useEffect(() => setMenuOpen(false), [path]);
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menuOpen]);
  return (
    <div className="app-shell" data-testid="app-shell">
      <TopBar chatOpen={chatOpen} toggleChat={() => setChatOpen((o) => !o)} menuOpen={menuOpen} toggleMenu={() => setMenuOpen((o) => !o)} />
      <div className="app-row">
        <Sidebar path={path} />
        {menuOpen && (
          <div className="nav-drawer-veil" onClick={() => setMenuOpen(false)} data-testid="nav-drawer">
            <div id="nav-drawer" onClick={(e) => e.stopPropagation()}>
              <Sidebar path={path} drawer />
            </div>
          </div>
        )}
        <main className="app-main">{children}</main>
        <ChatColumn open={chatOpen} width={chatWidth} setOpen={setChatOpen} setWidth={setChatWidth} />
      </div>
    </div>
  );
}
