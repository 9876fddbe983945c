/// <reference types="vitest" />
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { ROUTES, pageHtml } from "./routes";
import { statusHaloPng } from "./scripts/statusHalo";

const root = fileURLToPath(new URL(".", import.meta.url));

// The routes' HTML pages are not files: the build asks for "<route>.html" and gets pageHtml().
const pageFiles = new Map(ROUTES.map((r) => [resolve(root, r.html), r.entry]));

function routePages(): Plugin {
  return {
    name: "dravik-route-pages",
    resolveId(id) {
      return pageFiles.has(id) ? id : null;
    },
    load(id) {
      const entry = pageFiles.get(id);
      return entry === undefined ? null : pageHtml(entry);
    },
  };
}

// The status dot's halo is drawn at build time (scripts/statusHalo.ts) and served as a file.
function statusHalo(): Plugin {
  return {
    name: "dravik-status-halo",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "status-halo.png", source: statusHaloPng() });
    },
  };
}

export default defineConfig({
  plugins: [routePages(), statusHalo(), react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    // The shell's policy allows no inline script: keep every script in its own file.
    // No preload links: with the web view's memory cache off a preloaded chunk is fetched (and
    // decompressed) a second time by the module loader, which finds every import itself.
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(ROUTES.map((r) => [r.html.replace(/\.html$/, ""), resolve(root, r.html)])),
      output: {
        manualChunks(id) {
          if (id.includes("node_modules")) return "vendor";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["tests/**/*.test.{ts,tsx}", "src/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // The pages' own tagged console lines are expected in these runs.
    onConsoleLog: (log) => !/\[(useSolPrice|I18nProvider|WalletSetupModal|useConfigQuery|SettingsPage|useCluster|WalletGuard|clipboard|ExternalLink)\]/.test(log),
  },
});
