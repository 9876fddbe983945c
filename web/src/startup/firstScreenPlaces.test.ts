// The served first screen's script notes a pressed button as its place under the root, and the
// pages find it again by that place (atPath): both sides keep the one rule, on trees of every shape.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { atPath, keepInput, repeatPresses } from "./keptInput";

const SCRIPT = fs.readFileSync(path.resolve(__dirname, "../../public/first-screen.js"), "utf8");
const TAGS = ["div", "section", "p", "span", "form", "label"];

/** A small generator of its own, so a failure shows its seed and comes again. */
function random(seed: number) {
  let s = seed >>> 0 || 1;
  return (n: number) => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) % n;
  };
}

/** Markup of a tree up to `depth` deep: elements, texts between them, and buttons (some disabled). */
function tree(pick: (n: number) => number, depth: number): string {
  let html = "";
  for (let i = 0, n = 1 + pick(4); i < n; i++) {
    if (pick(3) === 0) html += "text ";
    if (depth === 0 || pick(3) === 0) html += `<button type="button"${pick(3) === 0 ? " disabled" : ""}>b</button>`;
    else {
      const tag = TAGS[pick(TAGS.length)];
      html += `<${tag}>${tree(pick, depth - 1)}</${tag}>`;
    }
  }
  return html;
}

function serve(markup: string): HTMLElement {
  document.body.innerHTML = `<div id="root">loading</div><template data-first-screen="login" lang="it">${markup}</template>`;
  window.eval(SCRIPT);
  return document.getElementById("root") as HTMLElement;
}

function press(button: HTMLButtonElement) {
  if (!button.disabled) {
    button.click();
    return;
  }
  // A disabled button gets no click: its press and release are what the script notes.
  for (const type of ["pointerdown", "pointerup"])
    button.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }));
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the first screen's places", () => {
  it("are the pages' places of the same buttons", () => {
    for (let seed = 1; seed <= 60; seed++) {
      const pick = random(seed);
      const root = serve(tree(pick, 1 + pick(4)));
      const buttons = [...root.querySelectorAll("button")];
      const pressed = buttons.filter(() => pick(2) === 0);
      for (const b of pressed) press(b);
      const noted = JSON.parse(root.dataset.firstScreen ?? "null") as number[][];
      expect(noted.length, `seed ${seed}`).toBe(pressed.length);
      noted.forEach((place, i) => expect(atPath(root, place), `seed ${seed}`).toBe(pressed[i]));
    }
  });

  it("note a press and release on a disabled button only when both are on it", () => {
    const root = serve('<div><button type="button" disabled>a</button></div><button type="button" disabled>b</button>');
    const [a, b] = root.querySelectorAll("button");
    a.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    b.dispatchEvent(new MouseEvent("pointerup", { bubbles: true, button: 0 }));
    b.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 2 }));
    b.dispatchEvent(new MouseEvent("pointerup", { bubbles: true, button: 2 }));
    expect(JSON.parse(root.dataset.firstScreen ?? "null")).toEqual([]);
  });

  // The pages take the screen over between a press and its release: the release finishes the
  // press on the pages' own button at that place, and a release elsewhere clicks nothing.
  it.each([
    ["on the pressed button", 1, 1, 1],
    ["outside it", 1, 0, 0],
    ["on a button the pages draw disabled", 0, 1, 0],
  ])("finish a press the render took over, released %s", (_, enabled, releasedOnIt, clicks) => {
    const markup = '<div><p>x</p><button type="button">a</button></div><button type="button">b</button>';
    const root = serve(markup);
    root.querySelector("div button")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    const kept = keepInput(root);
    root.innerHTML = enabled ? markup : markup.replace('">a', '" disabled>a');
    const [a, b] = root.querySelectorAll("button");
    let clicked = 0;
    a.addEventListener("click", () => clicked++);
    repeatPresses(root, kept);
    (releasedOnIt ? a : b).dispatchEvent(new MouseEvent("pointerup", { bubbles: true, button: 0 }));
    expect(clicked).toBe(clicks);
  });
});
