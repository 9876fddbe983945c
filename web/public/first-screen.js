// Runs as the page is parsed, before the pages' module scripts: shows the access gate's first
// screen that the back end put into the page (one <template> per language) in the stored
// language (src/i18n: the same storage key and codes), moves the focus where the screen's first
// render puts it, and marks the frame that shows it (the gate's own mark, which the first render
// then does not set again). A page without templates keeps its loading screen. What the user
// does meanwhile is for the first render to carry over (src/startup/keptInput.ts, whose atPath reads
// the places noted here).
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
  const place = (el) => {
    const path = [];
    for (let node = el; node !== root; node = node.parentElement) path.unshift([...node.parentElement.children].indexOf(node));
    return path;
  };
  const note = (el) => {
    if (!el || taken() || !root.contains(el)) return;
    root.dataset.firstScreen = JSON.stringify([...JSON.parse(root.dataset.firstScreen), place(el)]);
  };
  root.addEventListener("click", (event) => note(event.target.closest("button")), true);
  // A button drawn disabled here gets no click, though the texts typed meanwhile may enable it in
  // the pages: a press and release on it stand for one, and the pages decide with those texts.
  // A press not yet released when the pages take over is theirs to finish: its place is noted
  // too, until the release.
  let pressed = null;
  root.addEventListener("pointerdown", (event) => {
    pressed = event.button === 0 ? event.target.closest("button") : null;
    if (pressed && !taken()) root.dataset.firstScreenPress = JSON.stringify(place(pressed));
  }, true);
  root.addEventListener("pointerup", (event) => {
    const button = event.target.closest("button");
    if (button && button === pressed && button.disabled) note(button);
    pressed = null;
    delete root.dataset.firstScreenPress;
  }, true);
  // Enter in a text field: the pages send its form or move on, as Enter there does.
  root.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) note(event.target);
  }, true);
  root.addEventListener("submit", (event) => taken() || event.preventDefault(), true);
  const after = new MessageChannel();
  after.port1.onmessage = () => performance.mark("dravik:gate-shown");
  requestAnimationFrame(() => after.port2.postMessage(null));
})();
