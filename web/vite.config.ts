/// <reference types="vitest" />
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin, type Rollup } from "vite";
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

// boot.ts imports main.tsx only once it has run, and main's own imports are found only once main
// has arrived: three fetches in a chain. Script tags for main and what it imports let the parser
// ask for all of them at once; the module map then hands boot's import the module already
// fetched (a preload link would be fetched a second time, see modulePreload below).
function firstBundleAtOnce(): Plugin {
  const chunkOf = (bundle: Rollup.OutputBundle, file: string) => bundle[file] as Rollup.OutputChunk | undefined;
  const staticClosure = (bundle: Rollup.OutputBundle, file: string, seen: Set<string>) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const dep of chunkOf(bundle, file)?.imports ?? []) staticClosure(bundle, dep, seen);
  };
  return {
    name: "dravik-first-bundle-at-once",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const { bundle, chunk } = ctx;
        if (!bundle || !chunk) return html;
        const loaded = new Set<string>();
        staticClosure(bundle, chunk.fileName, loaded);
        const main = [...loaded]
          .flatMap((f) => chunkOf(bundle, f)?.dynamicImports ?? [])
          .find((f) => chunkOf(bundle, f)?.moduleIds.some((id) => id.endsWith("/src/main.tsx")));
        if (!main) throw new Error(`${ctx.path}: the boot script no longer imports main.tsx`);
        const wanted = new Set<string>();
        staticClosure(bundle, main, wanted);
        const tags = [...wanted]
          .filter((f) => !loaded.has(f))
          .map((f) => `\n    <script type="module" crossorigin src="/${f}"></script>`);
        const boot = /<script type="module"[^>]*><\/script>/.exec(html);
        if (!boot) throw new Error(`${ctx.path}: no module script to follow`);
        const at = boot.index + boot[0].length;
        return html.slice(0, at) + tags.join("") + html.slice(at);
      },
    },
  };
}

export default defineConfig({
  plugins: [routePages(), statusHalo(), firstBundleAtOnce(), react()],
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
