// The document's first script. It sends the access gate's readings, then loads the rest of the
// pages: the back end answers them while the larger scripts are fetched and parsed, and the gate
// can draw its first screen as soon as those have run. Nothing here imports React.
import { startGateReadings } from "./lib/gateReadings";
import "./styles.css";

const readings = startGateReadings();
import("./main")
  .then((main) => main.start(readings))
  .catch((e) => console.error("[boot] the pages could not be loaded:", e));
