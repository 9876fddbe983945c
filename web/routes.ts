// Every route of the application and the HTML page that serves it: route "/x" is "x.html".
export interface RouteEntry {
  route: string;
  html: string;
  entry: string;
}

const ROUTE_NAMES = [
  "index",
  "404",
  "dashboard",
  "agents",
  "agents/new",
  "agents/view",
  "wallet",
  "settings",
  "tools",
  "invoke",
  "payments",
  "runtime",
  "skills",
  "sns",
  "receipts",
  "discovery",
] as const;

export type RouteName = (typeof ROUTE_NAMES)[number];

export const ROUTES: RouteEntry[] = ROUTE_NAMES.map((name) => ({
  route: name === "index" ? "/" : `/${name}`,
  html: `${name}.html`,
  // One document: every page starts the same script, whose router draws the route.
  entry: "src/boot.ts",
}));

// Where the back end puts the gate's first screen, one <template> per language (src/gate/firstScreens.tsx).
export const FIRST_SCREEN_MARK = "<!--dravik:first-screen-->";

// The page's first script, a plain one that runs as the page is parsed (public/first-screen.js):
// it shows the template of the stored language, if the page holds any.
export const FIRST_SCREEN_SCRIPT = "/first-screen.js";

// The HTML page of every route: the same document around its own entry script.
export function pageHtml(entry: string): string {
  return `<!doctype html>
<html lang="it">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <link rel="icon" type="image/png" href="/quorvel-logo.png" />
    <title>Quorvel Dravik</title>
  </head>
  <body>
    <div id="root"><div class="gate-loading" role="status"><div class="spinner"></div><p>Caricamento keystore...</p></div></div>
    ${FIRST_SCREEN_MARK}
    <script src="${FIRST_SCREEN_SCRIPT}"></script>
    <script type="module" src="/${entry}"></script>
  </body>
</html>
`;
}
