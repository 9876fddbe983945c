// Runs as the page is parsed, before the pages' module scripts: shows the access gate's first
// screen that the back end put into the page (one <template> per language) in the stored
// language (src/i18n: the same storage key and codes), moves the focus where the screen's first
// render puts it, and marks the frame that shows it (the gate's own mark, which the first render
// then does not set again). A page without templates keeps its loading screen.
(() => {
  const all = document.querySelectorAll("template[data-first-screen]");
  let language = "it";
  try {
    const stored = localStorage.getItem("quorvel-language");
    if (["en", "de", "es", "fr"].includes(stored)) language = stored;
  } catch {}
  const chosen = [...all].find((t) => t.lang === language);
  all.forEach((t) => t.remove());
  if (!chosen) return;
  const root = document.getElementById("root");
  root.replaceChildren(chosen.content);
  root.querySelector("[autofocus]")?.focus();
  const after = new MessageChannel();
  after.port1.onmessage = () => performance.mark("dravik:gate-shown");
  requestAnimationFrame(() => after.port2.postMessage(null));
})();
