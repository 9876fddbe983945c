import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { USER_OPTIONS_MARK, firstScreens, type FirstScreen } from "../src/gate/firstScreens";
import { LANGUAGES, LANGUAGE_STORAGE_KEY, type Language } from "../src/i18n";
import { startGateReadings } from "../src/startup/gateReadings";
import { start } from "../src/main";
import { FIRST_SCREEN_MARK, pageHtml } from "../routes";
import { FakeBackend } from "./fakeBackend";

const SCRIPT = fs.readFileSync(path.resolve(__dirname, "../public/first-screen.js"), "utf8");
const LOADING = '<div class="gate-loading" role="status"><div class="spinner"></div><p>Caricamento keystore...</p></div>';
const screens = await firstScreens();

function backend(screen: FirstScreen) {
  const be = new FakeBackend().install();
  if (screen === "login") {
    be.users.push({ id: "usr_1", displayName: "Ada <&> \"Lovelace\"", passphrase: "Secret1!pass" });
    be.users.push({ id: "usr_2", displayName: "Bob", passphrase: "Secret1!pass" });
    be.activeUserId = "usr_1";
  }
  return be;
}

// The back end's options for the users above (shell/first_screen.cpp writes them the same way).
const OPTIONS = '<option value="usr_1" selected="">Ada &lt;&amp;&gt; &quot;Lovelace&quot;</option><option value="usr_2">Bob</option>';

/** The page as the back end serves it with that screen: the loading screen, then the templates. */
function servePage(screen: FirstScreen) {
  const templates = LANGUAGES.map(
    ({ code }) => `<template data-first-screen="${screen}" lang="${code}">${screens[screen][code].replace(USER_OPTIONS_MARK, OPTIONS)}</template>`,
  ).join("");
  document.body.innerHTML = `<div id="root">${LOADING}</div>${templates}`;
}

const runPageScript = () => window.eval(SCRIPT);
const root = () => document.getElementById("root") as HTMLElement;

// What the markup says and the first render sets as properties (or in its effects) instead.
const AS_PROPERTIES = new Set(["autofocus", "selected"]);

/** The markup as a tree of tags, attributes (sorted), list boxes' choices and texts (adjacent ones as one). */
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  if (!(node instanceof Element)) return null;
  const attrs = [...node.attributes]
    .filter((a) => !AS_PROPERTIES.has(a.name) && !(node.tagName === "CANVAS" && (a.name === "width" || a.name === "height")))
    .map((a) => `${a.name}=${a.value}`)
    .sort();
  if (node instanceof HTMLSelectElement) attrs.push(`(chosen)=${node.value}`);
  return [node.tagName, attrs, [...node.childNodes].map(shape).filter((c) => c !== null && c !== "")];
}

function shapeOf(el: HTMLElement) {
  // A copy loses the list boxes' choices: read them from the original.
  const copy = el.cloneNode(true) as HTMLElement;
  copy.normalize();
  const chosen = [...el.querySelectorAll("select")].map((s) => s.value);
  copy.querySelectorAll("select").forEach((s, i) => (s.value = chosen[i]));
  // The root's own attributes are the served script's notes, not the screen.
  return [...copy.childNodes].map(shape);
}

async function firstRender(screen: FirstScreen) {
  start(startGateReadings());
  const id = screen === "account" ? "usw-name" : "login-pass";
  await waitFor(() => expect(root().querySelector(`#${id}`)?.getAttribute("autofocus")).toBeNull());
}

describe("the gate's first screens in the page", () => {
  it.each(LANGUAGES.flatMap(({ code }) => (["account", "login"] as const).map((s) => [s, code] as const)))(
    "the %s screen in %s is the markup of the first render",
    async (screen: FirstScreen, language: Language) => {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
      backend(screen);
      servePage(screen);
      document.documentElement.lang = "en";
      runPageScript();
      const served = shapeOf(root());
      expect(root().querySelector(screen === "account" ? "[data-testid=user-setup-wizard]" : "[data-testid=login-screen]")).not.toBeNull();
      expect(document.documentElement.lang).toBe(language);
      await firstRender(screen);
      expect(shapeOf(root())).toEqual(served);
      expect(document.documentElement.lang).toBe(language);
    },
  );

  it("keeps the loading screen where the back end put no screen, or the stored language's is missing", () => {
    document.body.innerHTML = `<div id="root">${LOADING}</div>`;
    runPageScript();
    expect(root().innerHTML).toBe(LOADING);
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "de");
    document.body.innerHTML = `<div id="root">${LOADING}</div><template data-first-screen="account" lang="it"><p>x</p></template>`;
    runPageScript();
    expect(root().innerHTML).toBe(LOADING);
    // The templates go either way: the first render finds only its own screen.
    expect(document.querySelector("template")).toBeNull();
  });

  it("shows a stored language that is none of the five as Italian", () => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "xx");
    servePage("account");
    runPageScript();
    expect(root().querySelector("#usw-title")?.textContent).toBe("Nuovo Account");
  });

  it("the first render keeps the name typed on the served wizard, with the focus and the caret", async () => {
    backend("account");
    servePage("account");
    runPageScript();
    const served = root().querySelector<HTMLInputElement>("#usw-name")!;
    expect(document.activeElement).toBe(served);
    served.value = "Ada";
    served.setSelectionRange(1, 1);
    await firstRender("account");
    const name = root().querySelector<HTMLInputElement>("#usw-name")!;
    expect(name).not.toBe(served);
    expect(name.value).toBe("Ada");
    expect(document.activeElement).toBe(name);
    expect([name.selectionStart, name.selectionEnd]).toEqual([1, 1]);
    // The page's state took the name: the step is valid.
    await waitFor(() => expect(root().querySelector<HTMLButtonElement>(".wizard-foot .btn.primary")?.disabled).toBe(false));
  });

  it("the first render keeps the user chosen and the passphrase typed on the served login", async () => {
    backend("login");
    servePage("login");
    runPageScript();
    expect(document.activeElement?.id).toBe("login-pass");
    root().querySelector<HTMLSelectElement>("#login-user")!.value = "usr_2";
    root().querySelector<HTMLInputElement>("#login-pass")!.value = "Secret1!pass";
    await firstRender("login");
    expect(root().querySelector<HTMLSelectElement>("#login-user")!.value).toBe("usr_2");
    const pass = root().querySelector<HTMLInputElement>("#login-pass")!;
    expect(pass.value).toBe("Secret1!pass");
    expect(document.activeElement).toBe(pass);
    await waitFor(() => expect(root().querySelector<HTMLButtonElement>("[data-testid=login-submit]")?.disabled).toBe(false));
  });

  it("the first render repeats a click made on the served screen, and the served form is never sent", async () => {
    backend("login");
    servePage("login");
    runPageScript();
    const submitted = new Event("submit", { bubbles: true, cancelable: true });
    root().querySelector("form")!.dispatchEvent(submitted);
    expect(submitted.defaultPrevented).toBe(true);
    root().querySelector<HTMLButtonElement>("[data-testid=open-create-account]")!.click();
    await firstRender("login");
    await waitFor(() => expect(root().querySelector("[data-testid=user-setup-wizard]")).not.toBeNull());
    // Clicks after the first render are the page's own: none is kept or repeated.
    expect(root().dataset.firstScreen).toBeUndefined();
  });

  it("every page has the place for the screen, before its first script", () => {
    const html = pageHtml("src/boot.ts");
    expect(html.indexOf(FIRST_SCREEN_MARK)).toBeGreaterThan(html.indexOf('<div id="root">'));
    expect(html.indexOf(FIRST_SCREEN_MARK)).toBeLessThan(html.indexOf('src="/first-screen.js"'));
  });
});
