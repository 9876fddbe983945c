import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  delete window.__DRAVIK__;
  window.localStorage.clear();
});

// The clipboard of the test document accepts every write.
Object.defineProperty(navigator, "clipboard", {
  configurable: true,
  value: { writeText: async () => undefined },
});
