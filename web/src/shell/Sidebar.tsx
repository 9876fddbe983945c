import { Link } from "react-router-dom";
import { useTranslation } from "../i18n";
import { useAgentsList } from "../lib/hooks";
import { avatarPairIndex } from "../lib/format";
import { isActive, NAV_GROUPS, TOP_ENTRY, type NavEntry } from "./nav";
import { IconGrid } from "../components/Icons";

const AVATAR_PAIRS = ["cyan-blue", "violet-emerald", "rose-amber", "fuchsia-pink", "lime-teal"];

function Entry({ entry, path }: { entry: NavEntry; path: string }) {
  const { t } = useTranslation();
  const active = isActive(path, entry.href);
  return (
    <Link to={entry.href} className={`nav-entry ${active ? "active" : ""}`} aria-current={active ? "page" : undefined} data-href={entry.href}>
      <span>{t[entry.label]}</span>
      {entry.badge && <span className={`badge badge-${entry.badge.style}`}>{entry.badge.text}</span>}
    </Link>
  );
}

export function Sidebar({ path, drawer = false }: { path: string; drawer?: boolean }) {
  const { t } = useTranslation();
  const agents = useAgentsList();
  const list = agents.data ?? [];
  return (
    <nav className={drawer ? "sidebar sidebar-drawer" : "sidebar"} data-testid={drawer ? "sidebar-drawer" : "sidebar"}>
      <Entry entry={TOP_ENTRY} path={path} />
      <hr />
      {NAV_GROUPS.map((g) => (
        <div key={g.label} className="nav-group">
          <div className="nav-group-label">{t[g.label]}</div>
          {g.entries.map((e) => (
            <Entry key={e.href} entry={e} path={path} />
          ))}
        </div>
      ))}
      {list.length > 0 && (
        <>
          <hr />
          <div className="nav-group">
            <div className="nav-group-label">Agenti</div>
            {list.slice(0, 4).map((a) => (
              <Link key={a.pubkey} to={`/agents/view?id=${encodeURIComponent(a.pubkey)}`} className="nav-entry agent-entry">
                <span className={`avatar avatar-${AVATAR_PAIRS[avatarPairIndex(a.name)]}`}>{(a.name[0] ?? "?").toUpperCase()}</span>
                <span>{a.name}</span>
              </Link>
            ))}
          </div>
        </>
      )}
      <div className="sidebar-foot">
        <IconGrid size={12} /> v0.1.0
      </div>
    </nav>
  );
}
