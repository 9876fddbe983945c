import { useState, type ReactNode } from "react";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { I18nProvider, type Language } from "../i18n";
import { Toaster } from "./Toaster";

/** The query cache and the language; a client (or language) given here is used instead of a new (the stored) one. */
export function Providers({ children, client: given, language }: { children: ReactNode; client?: QueryClient; language?: Language }) {
  const [client] = useState(() => given ?? createQueryClient());
  return (
    <QueryClientProvider client={client}>
      <I18nProvider initial={language}>
        {children}
        <Toaster />
      </I18nProvider>
    </QueryClientProvider>
  );
}
