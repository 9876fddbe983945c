import { describe, expect, it, vi } from "vitest";
import { Component, Suspense, type ReactNode } from "react";
import { render, screen, waitFor } from "@testing-library/react";
import { routeModule } from "../src/app/routes";

function Shown() {
  return <p>pagina</p>;
}

class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <p>errore</p> : this.props.children;
  }
}

const show = (Page: ReturnType<typeof routeModule>, bounded = false) => {
  const page = (
    <Suspense fallback={<p>attesa</p>}>
      <Page />
    </Suspense>
  );
  return render(bounded ? <Boundary>{page}</Boundary> : page);
};

describe("route modules", () => {
  it("draws a page whose chunk arrives, without loading the document again", async () => {
    const fullLoad = vi.fn();
    show(routeModule(async () => Shown, fullLoad));
    expect(await screen.findByText("pagina")).toBeTruthy();
    expect(fullLoad).not.toHaveBeenCalled();
  });

  it("loads the route as a full page when its chunk fails after an in-document switch", async () => {
    const fullLoad = vi.fn();
    const start = window.location.pathname;
    window.history.pushState(null, "", "/wallet");
    try {
      show(routeModule(() => Promise.reject(new TypeError("Importing a module script failed.")), fullLoad));
      await waitFor(() => expect(fullLoad).toHaveBeenCalledTimes(1));
      // The old content waits for the new document rather than an error.
      expect(screen.getByText("attesa")).toBeTruthy();
    } finally {
      window.history.pushState(null, "", start);
    }
  });

  it("lets the error stand on the document's own route, where a full load would repeat", async () => {
    const fullLoad = vi.fn();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      show(routeModule(() => Promise.reject(new TypeError("Importing a module script failed.")), fullLoad), true);
      expect(await screen.findByText("errore")).toBeTruthy();
      expect(fullLoad).not.toHaveBeenCalled();
    } finally {
      errors.mockRestore();
    }
  });
});
