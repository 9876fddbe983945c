// Runs as the page is parsed, before the pages' module scripts: shows the access gate's first
// screen that the back end put into the page (one <template> per language) in the stored
// language (src/i18n: the same storage key and codes), moves the focus where the screen's first
// render puts it, and marks the frame that shows it (the gate's own mark, which the first render
// then does not set again). A page without templates keeps its loading screen. What the user
// does meanwhile is for the first render to carry over (src/lib/keptInput.ts).
(() => {
  const all = document.querySelectorAll("template[data-first-screen]");
  let language = "it";
  try {
    const stored = localStorage.getItem("quorvel-language");
    if (["en", "de", "es", "fr"].includes(stored)) language = stored;
  } catch {}
  document.documentElement.lang = language;
  const chosen = [...all].find((t) => t.lang === language);
  all.forEach((t) => t.remove());
  if (!chosen) return;
  const root = document.getElementById("root");
  root.replaceChildren(chosen.content);
  root.querySelector("[autofocus]")?.focus();
  // Until the first render takes over (and drops this mark), a click on a button and Enter in a
  // field are kept for it to repeat (as the element's place among its parents: the markup is the
  // same), and no form is sent by the document itself.
  root.dataset.firstScreen = "[]";
  const taken = () => !("firstScreen" in root.dataset);
  const note = (el) => {
    if (!el || taken() || !root.contains(el)) return;
    const path = [];
    for (let node = el; node !== root; node = node.parentElement) path.unshift([...node.parentElement.children].indexOf(node));
    root.dataset.firstScreen = JSON.stringify([...JSON.parse(root.dataset.firstScreen), path]);
  };
  root.addEventListener("click", (event) => note(event.target.closest("button")), true);
  // A press held until the keys typed before it arrived (src/lib/keyOrder.ts), also on a button
  // drawn disabled here: the pages decide with the texts they take over.
  root.addEventListener("dravik:press", (event) => note(event.target.closest("button")), true);
  // Enter in a text field: the pages send its form or move on, as Enter there does.
  root.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) note(event.target);
  }, true);
  root.addEventListener("submit", (event) => taken() || event.preventDefault(), true);
  const after = new MessageChannel();
  after.port1.onmessage = () => performance.mark("dravik:gate-shown");
  requestAnimationFrame(() => after.port2.postMessage(null));
})();
