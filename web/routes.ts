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
  entry: `src/entries/${name.replace("/", "-")}.tsx`,
}));
