import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { Providers } from "../src/components/AppRoot";

/** `ui` inside the page-wide providers and a router standing on `route`. */
export function renderWithProviders(ui: ReactNode, route = "/") {
  return render(
    <MemoryRouter initialEntries={[route]} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Providers>{ui}</Providers>
    </MemoryRouter>,
  );
}
