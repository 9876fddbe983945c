import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { clearToasts } from "../src/lib/toast";

afterEach(() => {
  cleanup();
  delete window.__DRAVIK__;
  window.localStorage.clear();
  window.sessionStorage.clear();
  clearToasts();
});

// The clipboard of the test document accepts every write.
Object.defineProperty(navigator, "clipboard", {
  configurable: true,
  value: { writeText: async () => undefined },
});

// jsdom draws nothing; the particle layer then stays still.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

// No outside network in tests: the price services are unreachable, as the shell's policy makes them.
globalThis.fetch = (() => Promise.reject(new TypeError("network closed"))) as typeof fetch;
