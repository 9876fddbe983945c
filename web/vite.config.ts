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

// The boot script goes to the end of the body, after the first screen's plain script
// (public/first-screen.js): that one is asked for first, and the page is parsed to its end and
// its first screen painted while the modules still arrive. Named in the HTML beside boot, main
// and its imports would be run before that frame is painted (as <script type="module">) or be
// fetched twice (as modulepreload, with the web view's memory cache off), so boot asks for them
// once the frame is up.
function bootAfterFirstScreen(): Plugin {
  return {
    name: "dravik-boot-after-first-screen",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const boot = /\s*(<script type="module"[^>]*><\/script>)/.exec(html);
        if (!boot) throw new Error(`${ctx.path}: no module script to move`);
        const without = html.slice(0, boot.index) + html.slice(boot.index + boot[0].length);
        const end = without.lastIndexOf("</body>");
        if (end < 0) throw new Error(`${ctx.path}: no end of the body`);
        return `${without.slice(0, end)}  ${boot[1]}\n  ${without.slice(end)}`;
      },
    },
  };
}

export default defineConfig({
  plugins: [routePages(), statusHalo(), bootAfterFirstScreen(), react()],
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
