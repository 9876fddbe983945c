import { Component, Suspense, lazy, useEffect, type ComponentType, type ReactNode } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { BrowserRouter, Navigate, Outlet, Route, Routes, useLocation } from "react-router-dom";
import { Providers } from "../components/AppRoot";
import { WalletGuard } from "../gate/WalletGuard";
import { useTranslation } from "../i18n";
import { usePageShownMark } from "../lib/hooks";
import { NotFound, PAGE_ROUTES, preloadPages, redirectOf } from "./routes";

// The frame and the chat column are fetched once the gate lets the user through: the gate's first
// screen parses only what it draws.
const AppShell = lazy(() => import("../shell/AppShell").then((m) => ({ default: m.AppShell })));

// Time after the shell first shows before the other pages are fetched.
const PRELOAD_DELAY_MS = 500;

/** Inside the shell only: the gate's screens never fetch the pages. */
function PreloadPages() {
  useEffect(() => {
    const id = window.setTimeout(() => {
      if ("requestIdleCallback" in window) window.requestIdleCallback(() => preloadPages());
      else preloadPages();
    }, PRELOAD_DELAY_MS);
    return () => window.clearTimeout(id);
  }, []);
  return null;
}

/** A page chunk that failed on the document's first route: say so in place of the page. */
class PageLoadBoundary extends Component<{ children: ReactNode; fallback: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

function PageLoadFailed() {
  const { t } = useTranslation();
  return (
    <div className="page" data-testid="page-load-failed">
      <p className="error-text">{t.pageLoadFailed}</p>
    </div>
  );
}

function ShownMark() {
  usePageShownMark(useLocation().key);
  return null;
}

function RoutePage({ Page }: { Page: ComponentType }) {
  const { pathname, search } = useLocation();
  // Another id or mode is another page: it starts afresh, as a page load would.
  return (
    <>
      <Page key={pathname + search} />
      <ShownMark />
    </>
  );
}

/** What stays mounted across routes: the gate, the shell's frame and the chat column. */
function Layout() {
  const { pathname } = useLocation();
  return (
    <WalletGuard>
      <Suspense fallback={null}>
        <AppShell>
          <PreloadPages />
          {/* Keyed by path so that a failed page does not stay failed on the next route; the
              boundary above the outlet keeps the previous page on screen while a chunk arrives. */}
          <PageLoadBoundary key={pathname} fallback={<PageLoadFailed />}>
            <Suspense fallback={null}>
              <Outlet />
            </Suspense>
          </PageLoadBoundary>
        </AppShell>
      </Suspense>
    </WalletGuard>
  );
}

/** A path no route names goes where redirectOf says. */
function Unknown() {
  const { pathname, search } = useLocation();
  return <Navigate to={redirectOf(pathname, search) ?? "/dashboard"} replace />;
}

function NotFoundRoute() {
  return (
    <Suspense fallback={null}>
      <NotFound />
    </Suspense>
  );
}

function AppRoutes() {
  return (
    <Routes>
      <Route path="/404" element={<NotFoundRoute />} />
      <Route element={<Layout />}>
        {PAGE_ROUTES.map((r) => (
          <Route key={r.path} path={r.path} element={<RoutePage Page={r.Page} />} />
        ))}
      </Route>
      <Route path="*" element={<Unknown />} />
    </Routes>
  );
}

export function App({ client }: { client?: QueryClient }) {
  return (
    <BrowserRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Providers client={client}>
        <AppRoutes />
      </Providers>
    </BrowserRouter>
  );
}
