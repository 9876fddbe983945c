import { useRef, type MouseEvent as ReactMouseEvent } from "react";
import { clampChatWidth } from "./nav";
import { IconChevronLeft, IconChevronRight } from "../components/Icons";
import { ChatPanel } from "../chat/ChatPanel";
import { useTranslation } from "../i18n";

export function ChatColumn({
  open,
  drawer = false,
  width,
  setOpen,
  setWidth,
}: {
  open: boolean;
  drawer?: boolean;
  width: number;
  setOpen: (o: boolean) => void;
  setWidth: (w: number) => void;
}) {
  const { t } = useTranslation();
  const drag = useRef<{ x: number; w: number } | null>(null);
  if (!open) {
    return (
      <button type="button" className="chat-open-tab" aria-label="Apri chat" onClick={() => setOpen(true)} data-testid="chat-open-tab">
        <IconChevronLeft />
      </button>
    );
  }
  const onDown = (e: ReactMouseEvent) => {
    e.preventDefault();
    drag.current = { x: e.clientX, w: width };
    const body = document.body;
    const prevCursor = body.style.cursor;
    const prevSelect = body.style.userSelect;
    body.style.cursor = "col-resize";
    body.style.userSelect = "none";
    const onMove = (ev: MouseEvent) => {
      if (drag.current) setWidth(clampChatWidth(drag.current.w, drag.current.x, ev.clientX));
    };
    const onUp = () => {
      drag.current = null;
      body.style.cursor = prevCursor;
      body.style.userSelect = prevSelect;
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };
  return (
    <aside className={drawer ? "chat-column chat-drawer" : "chat-column"} style={{ width }} data-testid="chat-column" data-drawer={drawer || undefined}>
      <div className="chat-drag" onMouseDown={onDown} data-testid="chat-drag" />
      <button type="button" className="chat-close-tab" aria-label={t.shellCloseChat} onClick={() => setOpen(false)}>
        <IconChevronRight />
      </button>
      <ChatPanel onClose={() => setOpen(false)} />
    </aside>
  );
}
