// WebKit gives the page a window's keys one at a time, each once the page is done with the one
// before, while a mouse press travels on its own: on a busy page (a render per key, a loaded
// machine, a password manager typing every 8 ms) a click arrives with keys typed before it still
// on their way. The press moves the focus to the button, so those keys then land on the button (a
// blank presses it) or nowhere, and the click's action runs on part of the text.
//
// Before each press the shell tells the page when the last key before it was typed (both times
// are the X server's, as the events' own time stamps are; src/shell/shell.cpp). A press that comes
// ahead of such a key keeps the focus in the field it was typed into, and the click's action
// runs once that key has arrived.

import { atPath, pathIn } from "./keptInput";

const CONTROL = "button, input, textarea";
const NOT_TYPED = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);
// Past this the action runs anyway: a key that never reaches the page must not hold the click.
const MAX_WAIT_MS = 3_000;

let latestKeyStamp = -Infinity;
let keyWaiters: (() => void)[] = [];
/** The shell's word about the press on its way: the X times of the last key before it and its own. */
let coming: { lastKey: number; press: number } | null = null;

function countKey(e: KeyboardEvent) {
  if (!e.isTrusted) return;
  latestKeyStamp = Math.max(latestKeyStamp, e.timeStamp);
  const waiting = keyWaiters;
  keyWaiters = [];
  for (const wake of waiting) wake();
}

/** A field that takes typed text: keys typed into it are what a click must not overtake. */
export function takesText(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return !el.disabled && !el.readOnly;
  if (el instanceof HTMLInputElement) return !el.disabled && !el.readOnly && !NOT_TYPED.has(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

/** Resolves once a key typed at `stamp` (the page's clock) or later has reached the page. */
export function afterKeyAt(stamp: number): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      // Stamps of the same X time may differ by a fraction once turned into the page's clock.
      if (latestKeyStamp >= stamp - 1) resolve();
      else keyWaiters.push(check);
    };
    window.setTimeout(resolve, MAX_WAIT_MS);
    check();
  });
}

/** A button, or an input that acts as one. */
function pressable(el: HTMLElement): el is HTMLButtonElement | HTMLInputElement {
  return el instanceof HTMLButtonElement || (el instanceof HTMLInputElement && (el.type === "submit" || el.type === "button"));
}

interface Held {
  control: HTMLElement;
  /** When the last key typed before the press was typed, in the page's clock. */
  lastKey: number;
  /** Pressed while disabled: its release stands for the click, which the button gets only if the keys enabled it meanwhile. */
  wasDisabled: boolean;
  released: boolean;
  /** The control's place on the served first screen, which the pages may replace meanwhile. */
  served: number[] | null;
}

let held: Held | null = null;

function within(control: HTMLElement, target: EventTarget | null): boolean {
  return target instanceof Node && control.contains(target);
}

// The served first screen (public/first-screen.js) has no handlers of its own: it notes presses
// for the pages to repeat once they take over, also on buttons it draws disabled.
function servedRoot(): HTMLElement | null {
  const root = document.getElementById("root");
  return root && "firstScreen" in root.dataset ? root : null;
}

function finish(h: Held) {
  let control: Element | null = h.control;
  if (!control.isConnected && h.served) {
    // The pages took the screen over meanwhile: the same place holds their own control.
    const root = document.getElementById("root");
    control = root ? atPath(root, h.served) : null;
  }
  if (!(control instanceof HTMLElement)) return;
  if (!pressable(control)) {
    control.focus();
    return;
  }
  const root = servedRoot();
  if (root?.contains(control)) {
    control.dispatchEvent(new CustomEvent("dravik:press", { bubbles: true }));
    return;
  }
  if (control.disabled) return;
  control.focus({ preventScroll: true });
  control.click();
}

function release(h: Held) {
  held = null;
  void afterKeyAt(h.lastKey).then(() => finish(h));
}

/** Installs the hold on the document's presses (once, before the pages draw). */
export function holdClicksBehindKeys() {
  (window as { __dravikPress?: (lastKey: number, press: number) => void }).__dravikPress = (lastKey, press) => {
    coming = { lastKey, press };
  };
  window.addEventListener("keydown", countKey, true);
  window.addEventListener("keyup", countKey, true);
  window.addEventListener(
    "pointerdown",
    (e) => {
      const word = coming;
      coming = null;
      held = null;
      // A press the shell said nothing about (the driver's, or before any key) holds nothing.
      if (!word || !e.isTrusted || e.button !== 0 || !takesText(document.activeElement)) return;
      const lastKey = word.lastKey + (e.timeStamp - word.press);
      if (latestKeyStamp >= lastKey - 1) return;
      const control = e.target instanceof Element ? e.target.closest<HTMLElement>(CONTROL) : null;
      if (!control || control === document.activeElement || (!pressable(control) && !takesText(control))) return;
      // The focus stays in the field the keys were typed into; the click still comes.
      e.preventDefault();
      const root = servedRoot();
      held = {
        control,
        lastKey,
        wasDisabled: pressable(control) && control.disabled,
        released: false,
        served: root?.contains(control) ? pathIn(root, control) : null,
      };
    },
    true,
  );
  window.addEventListener(
    "pointerup",
    (e) => {
      const h = held;
      if (!h || !e.isTrusted) return;
      if (!within(h.control, e.target)) {
        held = null;
        return;
      }
      h.released = true;
      // A field's click has nothing to wait for.
      if (!pressable(h.control)) {
        release(h);
        return;
      }
      if (h.wasDisabled) {
        // Its release stands for the click a disabled button does not get. The keys that arrived
        // meanwhile may have enabled it, and then the press's click follows in this same dispatch:
        // that click is the held one, which runs once the keys are in.
        void afterKeyAt(h.lastKey).then(() => finish(h));
        window.setTimeout(() => {
          if (held === h) held = null;
        });
      }
    },
    true,
  );
  window.addEventListener(
    "click",
    (e) => {
      const h = held;
      if (!h || !e.isTrusted || !h.released || !within(h.control, e.target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (h.wasDisabled) held = null;
      else release(h);
    },
    true,
  );
}
