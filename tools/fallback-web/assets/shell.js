// Stand-in page script used until the pages' own build exists: reads the configuration
// through the bridge and shows the cluster.
const cluster = document.getElementById("cluster");
const status = document.getElementById("status");
const bridge = window.__DRAVIK__;
if (!bridge) {
  status.textContent = "Bridge non disponibile";
} else {
  bridge.invoke("get_config").then(
    (config) => {
      cluster.textContent = config.cluster;
      status.textContent = "Pronto";
    },
    (error) => {
      status.textContent = "Errore: " + (typeof error === "string" ? error : JSON.stringify(error));
    },
  );
}
