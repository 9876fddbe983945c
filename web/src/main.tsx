import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import "./styles.css";

// Every route's HTML page starts this one document; the router then draws the route it was loaded on.
const el = document.getElementById("root");
if (!el) throw new Error("missing #root");
const root = createRoot(el);
// The first render runs here rather than in a later task, and its effects with it: the gate's
// readings leave for the back end before the first frame instead of after it.
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
