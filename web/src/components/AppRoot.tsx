import { StrictMode, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { I18nProvider } from "../i18n";
import { Toaster } from "./Toaster";
import { WalletGuard } from "../gate/WalletGuard";
import { AppShell } from "../shell/AppShell";
import "../styles.css";

export function Providers({ children }: { children: ReactNode }) {
  const [client] = useState(createQueryClient);
  return (
    <QueryClientProvider client={client}>
      <I18nProvider>
        {children}
        <Toaster />
      </I18nProvider>
    </QueryClientProvider>
  );
}

export function AppRoot({ route, children }: { route: string; children: ReactNode }) {
  return (
    <Providers>
      <WalletGuard>
        <AppShell path={route}>{children}</AppShell>
      </WalletGuard>
    </Providers>
  );
}

/** Mounts one route's page inside the shell, replacing the prerendered loading screen. */
export function mountPage(route: string, page: ReactNode) {
  const el = document.getElementById("root");
  if (!el) throw new Error("missing #root");
  createRoot(el).render(
    <StrictMode>
      <AppRoot route={route}>{page}</AppRoot>
    </StrictMode>,
  );
}

/** A page that stands outside the shell and the gate. */
export function mountBare(page: ReactNode) {
  const el = document.getElementById("root");
  if (!el) throw new Error("missing #root");
  createRoot(el).render(
    <StrictMode>
      <Providers>{page}</Providers>
    </StrictMode>,
  );
}
