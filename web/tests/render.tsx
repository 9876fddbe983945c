import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { Providers } from "../src/components/AppRoot";

export function renderWithProviders(ui: ReactNode) {
  return render(<Providers>{ui}</Providers>);
}
