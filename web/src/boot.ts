// The document's first script. It sends the access gate's readings, then loads the rest of the
// pages: the back end answers them while the larger scripts are fetched and parsed, and the gate
// can draw its first screen as soon as those have run. Nothing here imports React.
import { startGateReadings } from "./startup/gateReadings";
import "./styles.css";

const readings = startGateReadings();

// A first screen the page shows already (public/first-screen.js) is painted before the larger
// scripts run: their evaluation would hold that frame back.
function afterShownScreen(): Promise<void> {
  const root = document.getElementById("root");
  if (!root || !("firstScreen" in root.dataset)) return Promise.resolve();
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => resolve();
      after.port2.postMessage(null);
    }),
  );
}

afterShownScreen()
  .then(() => import("./main"))
  .then((main) => main.start(readings))
  .catch((e) => console.error("[boot] the pages could not be loaded:", e));
