// The page may show the gate's first screen before its scripts arrive (public/first-screen.js);
// the first render replaces that markup with its own, the same, and carries over what the user
// did meanwhile: the fields' texts and choices, where the focus and the caret were, and the
// buttons clicked and the fields Enter was pressed in (which that script notes on the root, each
// as its place among its parents, which atPath reads), and a press on a button not
// yet released, which the release then finishes on the pages' own button.

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

export interface KeptInput {
  values: { id: string; value: string }[];
  focus: { id: string; start: number | null; end: number | null } | null;
  clicks: number[][];
  /** A button pressed on the first screen and not yet released. */
  pressed: number[] | null;
}

const FIELDS = "input[id], textarea[id], select[id]";

function caretOf(el: Element): { start: number | null; end: number | null } {
  try {
    const field = el as HTMLInputElement;
    return { start: field.selectionStart ?? null, end: field.selectionEnd ?? null };
  } catch {
    // A field without a caret (a list box, a check box).
    return { start: null, end: null };
  }
}

function byId(root: HTMLElement, id: string): HTMLElement | null {
  const el = root.ownerDocument.getElementById(id);
  return el && root.contains(el) ? el : null;
}

export function keepInput(root: HTMLElement): KeptInput {
  const values = [...root.querySelectorAll<Field>(FIELDS)].map((el) => ({ id: el.id, value: el.value }));
  const active = document.activeElement;
  const focus = active && active !== root && root.contains(active) && active.id ? { id: active.id, ...caretOf(active) } : null;
  const read = <T>(text: string | undefined, none: T): T => {
    try {
      return text === undefined ? none : (JSON.parse(text) as T);
    } catch {
      // Nothing readable noted: nothing to repeat.
      return none;
    }
  };
  const clicks = read<number[][]>(root.dataset.firstScreen, []);
  const pressed = read<number[] | null>(root.dataset.firstScreenPress, null);
  // From here on the page's own handlers answer.
  delete root.dataset.firstScreen;
  delete root.dataset.firstScreenPress;
  return { values, focus, clicks, pressed };
}

/** The element at a place noted as its index among its parents' children, from root down (the first screen's script notes it so). */
export function atPath(root: HTMLElement, path: number[]): Element | null {
  let node: Element | null = root;
  for (const i of path) node = node?.children[i] ?? null;
  return node;
}

/** Puts the kept texts into the rendered fields as the user's own input would (the page's state follows), then the focus. */
export function restoreInput(root: HTMLElement, kept: KeptInput) {
  for (const { id, value } of kept.values) {
    const el = byId(root, id);
    if (!el || !el.matches(FIELDS)) continue;
    const field = el as Field;
    if (field.value === value) continue;
    // The prototype's setter, not the element's own: the page's controlled fields notice the change.
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")?.set?.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  }
  const focus = kept.focus;
  const el = focus && byId(root, focus.id);
  if (focus && el) {
    el.focus();
    if (focus.start !== null && el instanceof HTMLInputElement) {
      try {
        el.setSelectionRange(focus.start, focus.end ?? focus.start);
      } catch {
        // A field type without a caret.
      }
    }
  }
}

/**
 * Repeats the presses noted on the first screen, on the rendered page: clicks on the buttons that
 * the page's state now enables, and Enter in a field (its form sent, else the key given to the
 * field's own handler).
 */
export function repeatPresses(root: HTMLElement, kept: KeptInput) {
  for (const path of kept.clicks) {
    const el = atPath(root, path);
    if (el instanceof HTMLButtonElement) {
      if (!el.disabled) el.click();
    } else if (el instanceof HTMLInputElement) {
      if (el.form) el.form.requestSubmit();
      else el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true }));
    }
  }
  if (kept.pressed) finishPress(root, kept.pressed);
}

/**
 * The release of a press made on the first screen, whose button the render replaced: on the
 * button now at that place it is a click (the engine's own click needs press and release on one
 * element), elsewhere nothing, as a release outside a button is.
 */
function finishPress(root: HTMLElement, place: number[]) {
  window.addEventListener(
    "pointerup",
    (e) => {
      const el = atPath(root, place);
      if (e.button !== 0 || !(el instanceof HTMLButtonElement) || !(e.target instanceof Node) || !el.contains(e.target)) return;
      if (!el.disabled) el.click();
    },
    { capture: true, once: true },
  );
}
