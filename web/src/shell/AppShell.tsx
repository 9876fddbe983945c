import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useLocation } from "react-router-dom";
import { TopBar } from "./TopBar";
import { Sidebar } from "./Sidebar";
import { ChatColumn } from "./ChatColumn";
import { CHAT_START_WIDTH } from "./nav";
import { useEscapeKey } from "../lib/keys";

// Below this width the sidebar and the chat column fold into drawers over the page.
const NARROW_QUERY = "(max-width: 63.99rem)";

const narrowQuery = () => (typeof window !== "undefined" && window.matchMedia ? window.matchMedia(NARROW_QUERY) : null);

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => narrowQuery()?.matches ?? false);
  useEffect(() => {
    const query = narrowQuery();
    if (!query) return;
    const onChange = () => setNarrow(query.matches);
    onChange();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return narrow;
}

export function AppShell({ children }: { children: ReactNode }) {
  const path = useLocation().pathname;
  const [chatOpen, setChatOpen] = useState(true);
  const [chatWidth, setChatWidth] = useState(CHAT_START_WIDTH);
  const [menuOpen, setMenuOpen] = useState(false);
  const narrow = useNarrow();
  // Narrow windows show the chat as a drawer over the page, closed until asked for.
  const [chatDrawer, setChatDrawer] = useState(false);
  // An entry chosen in the narrow menu has been followed: the menu is done.
  useEffect(() => setMenuOpen(false), [path]);
  useEffect(() => {
    if (!narrow) setChatDrawer(false);
  }, [narrow]);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const closeDrawer = useCallback(() => setChatDrawer(false), []);
  useEscapeKey(menuOpen, closeMenu);
  useEscapeKey(chatDrawer, closeDrawer);
  const toggleChat = () => {
    if (!narrow) {
      setChatOpen((o) => !o);
      return;
    }
    setMenuOpen(false);
    setChatOpen(true);
    setChatDrawer((d) => !d);
  };
  const setColumnOpen = (open: boolean) => (narrow ? setChatDrawer(open) : setChatOpen(open));
  return (
    <div className="app-shell" data-testid="app-shell">
      <TopBar
        chatOpen={narrow ? chatDrawer : chatOpen}
        toggleChat={toggleChat}
        menuOpen={menuOpen}
        toggleMenu={() => {
          setChatDrawer(false);
          setMenuOpen((o) => !o);
        }}
        menu={
          menuOpen && (
            <div className="nav-drawer-veil" onClick={() => setMenuOpen(false)} data-testid="nav-drawer">
              <div id="nav-drawer" onClick={(e) => e.stopPropagation()}>
                <Sidebar path={path} drawer />
              </div>
            </div>
          )
        }
      />
      <div className="app-row">
        <Sidebar path={path} />
        <main className="app-main">{children}</main>
        {chatDrawer && <div className="chat-drawer-veil" onClick={closeDrawer} data-testid="chat-drawer-veil" />}
        <ChatColumn open={chatOpen} drawer={chatDrawer} width={chatWidth} setOpen={setColumnOpen} setWidth={setChatWidth} />
      </div>
    </div>
  );
}
