// Draws the access gate's first screens (src/gate/firstScreens.tsx) into the export, after the
// pages' own build: dist/first-screen/<screen>.html holds one <template> per language, the markup
// the pages' first render makes. The back end puts one screen's templates into the page it
// serves, and the page's first script shows the template of the stored language.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";

const root = path.resolve(fileURLToPath(new URL("..", import.meta.url)));
const dist = path.resolve(root, process.argv[2] ?? "dist");
// Outside the export, which is embedded whole; node_modules is no build input either.
const work = path.join(root, "node_modules", ".cache", "first-screens");

await build({
  root,
  logLevel: "warn",
  build: { ssr: "src/gate/firstScreens.tsx", outDir: work, emptyOutDir: true, copyPublicDir: false },
});
const { firstScreens } = await import(pathToFileURL(path.join(work, "firstScreens.js")).href);
const screens = await firstScreens();
fs.mkdirSync(path.join(dist, "first-screen"), { recursive: true });
for (const [screen, languages] of Object.entries(screens)) {
  const templates = Object.entries(languages).map(
    ([code, html]) => `<template data-first-screen="${screen}" lang="${code}">${html}</template>`,
  );
  fs.writeFileSync(path.join(dist, "first-screen", `${screen}.html`), templates.join("\n") + "\n");
}
