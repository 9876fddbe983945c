// The page may show the gate's first screen before its scripts arrive (public/first-screen.js);
// the first render replaces that markup with its own, the same, and carries over what the user
// did meanwhile: the fields' texts and choices, where the focus and the caret were, and the
// buttons clicked (which that script notes on the root, each as its place among its parents).

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

export interface KeptInput {
  values: { id: string; value: string }[];
  focus: { id: string; start: number | null; end: number | null } | null;
  clicks: number[][];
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
  let clicks: number[][] = [];
  try {
    clicks = JSON.parse(root.dataset.firstScreen ?? "[]") as number[][];
  } catch {
    // Nothing readable noted: nothing to repeat.
  }
  // From here on the page's own handlers answer.
  delete root.dataset.firstScreen;
  return { values, focus, clicks };
}

function atPath(root: HTMLElement, path: number[]): Element | null {
  let node: Element | null = root;
  for (const i of path) node = node?.children[i] ?? null;
  return node;
}

/** Puts the kept texts into the rendered fields as the user's own input would (the page's state follows), then the focus, then repeats the clicks. */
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
  for (const path of kept.clicks) {
    const button = atPath(root, path);
    if (button instanceof HTMLButtonElement && !button.disabled) button.click();
  }
}
