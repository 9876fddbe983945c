// The routes of the one document: each page is its own chunk, fetched the first time its route is
// shown, so a first screen loads only its own page.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { routeOfPath } from "../shell/nav";

type Loader = () => Promise<ComponentType>;

/** The path the document was loaded on: a page that cannot be had there has no full page to fall back to. */
const DOCUMENT_PATH = typeof window === "undefined" ? "/" : window.location.pathname;

/**
 * A route's page chunk. When it cannot be fetched after an in-document switch, the route is loaded
 * as a full page instead (the address already shows it); on the document's own first route the
 * error stands, or the reload would repeat for ever.
 */
export function routeModule(load: Loader, fullLoad = () => window.location.reload()): RouteModule {
  let pending: Promise<ComponentType> | null = null;
  // One fetch serves the preload and the route; a failed one is tried afresh next time.
  const fetchOnce = () => {
    pending ??= load().catch((e) => {
      pending = null;
      throw e;
    });
    return pending;
  };
  const Page = lazy(async () => {
    try {
      return { default: await fetchOnce() };
    } catch (e) {
      if (window.location.pathname === DOCUMENT_PATH) throw e;
      console.warn("[router] page chunk unavailable, loading the route as a full page:", e);
      fullLoad();
      return new Promise<never>(() => {});
    }
  });
  return Object.assign(Page, {
    preload: () => {
      fetchOnce().catch(() => {});
    },
  });
}

type RouteModule = LazyExoticComponent<ComponentType> & { preload: () => void };

export interface PageRoute {
  path: string;
  Page: RouteModule;
}

/**
 * Fetches every page chunk once the first page is on screen and the window is idle, so that a
 * later switch draws at once; the first screen itself still loads only its own page.
 */
export function preloadPages() {
  for (const r of PAGE_ROUTES) r.Page.preload();
}

// Each import() names its module literally so that the bundler splits one chunk per page.
export const PAGE_ROUTES: PageRoute[] = [
  { path: "/dashboard", Page: routeModule(() => import("../pages/DashboardPage").then((m) => m.DashboardPage)) },
  { path: "/agents", Page: routeModule(() => import("../pages/AgentsPage").then((m) => m.AgentsPage)) },
  { path: "/agents/new", Page: routeModule(() => import("../pages/AgentNewPage").then((m) => m.AgentNewPage)) },
  { path: "/agents/view", Page: routeModule(() => import("../pages/AgentViewPage").then((m) => m.AgentViewPage)) },
  { path: "/wallet", Page: routeModule(() => import("../pages/WalletPage").then((m) => m.WalletPage)) },
  { path: "/settings", Page: routeModule(() => import("../pages/SettingsPage").then((m) => m.SettingsPage)) },
  { path: "/tools", Page: routeModule(() => import("../periphery/ToolsPage").then((m) => m.ToolsPage)) },
  { path: "/invoke", Page: routeModule(() => import("../periphery/InvokePage").then((m) => m.InvokePage)) },
  { path: "/payments", Page: routeModule(() => import("../periphery/PaymentsPage").then((m) => m.PaymentsPage)) },
  { path: "/runtime", Page: routeModule(() => import("../periphery/RuntimePage").then((m) => m.RuntimePage)) },
  { path: "/skills", Page: routeModule(() => import("../periphery/SkillsPage").then((m) => m.SkillsPage)) },
  { path: "/sns", Page: routeModule(() => import("../periphery/SnsPage").then((m) => m.SnsPage)) },
  { path: "/receipts", Page: routeModule(() => import("../periphery/ReceiptsPage").then((m) => m.ReceiptsPage)) },
  { path: "/discovery", Page: routeModule(() => import("../periphery/DiscoveryPage").then((m) => m.DiscoveryPage)) },
];

export const NotFound = routeModule(() => import("../pages/NotFoundPage").then((m) => m.NotFoundPage));

/**
 * Where a path that names no page goes: "/wallet.html" or "/wallet/" is the wallet; "/", "/index.html"
 * and anything else end on the dashboard. Null for a page's own path and for "/404".
 */
export function redirectOf(pathname: string, search = ""): string | null {
  const isPage = (p: string) => p === "/404" || PAGE_ROUTES.some((r) => r.path === p);
  if (isPage(pathname)) return null;
  const route = routeOfPath(pathname);
  return isPage(route) ? route + search : "/dashboard";
}
