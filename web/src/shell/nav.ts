import type { DictKey } from "../i18n/it";

export interface NavEntry {
  href: string;
  label: DictKey;
  badge?: { text: string; style: "success" | "warn" };
}

interface NavGroup {
  label: DictKey;
  entries: NavEntry[];
}

export const TOP_ENTRY: NavEntry = { href: "/dashboard", label: "dashboard" };

export const NAV_GROUPS: NavGroup[] = [
  {
    label: "agenti",
    entries: [
      { href: "/agents", label: "myAgents" },
      { href: "/tools", label: "toolDravik" },
      { href: "/runtime", label: "runtime", badge: { text: "2", style: "success" } },
      { href: "/skills", label: "skills" },
      { href: "/invoke", label: "invoke" },
      { href: "/sns", label: "sns" },
    ],
  },
  {
    label: "finanze",
    entries: [
      { href: "/payments", label: "payments", badge: { text: "5", style: "warn" } },
      { href: "/receipts", label: "receipts" },
    ],
  },
  { label: "walletLabel", entries: [{ href: "/wallet", label: "wallet" }] },
  {
    label: "sistema",
    entries: [
      { href: "/discovery", label: "discovery" },
      { href: "/settings", label: "settings" },
    ],
  },
];

/** "/agents/new" marks "/agents"; "/dashboard" is active only on itself. */
export function isActive(path: string, href: string): boolean {
  if (path === href) return true;
  if (href === "/dashboard") return false;
  return path.startsWith(href);
}

/** The route of a location path: "/wallet.html" and "/wallet/" are "/wallet"; "/index.html" is "/". */
export function routeOfPath(pathname: string): string {
  let p = pathname.replace(/\/+$/, "");
  p = p.replace(/\.html$/, "");
  if (p === "" || p === "/index") return "/";
  return p;
}

const CHAT_MIN_WIDTH = 280;
const CHAT_MAX_WIDTH = 600;
export const CHAT_START_WIDTH = 320;

export function clampChatWidth(startWidth: number, startX: number, x: number): number {
  const w = startWidth + (startX - x);
  return Math.max(CHAT_MIN_WIDTH, Math.min(CHAT_MAX_WIDTH, w));
}
