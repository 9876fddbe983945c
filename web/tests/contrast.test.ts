// Small text must stand out from what is behind it by 4.5:1: the colours are read from the style
// sheets themselves and the translucent backgrounds laid over each surface they can sit on.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const src = path.resolve(__dirname, "../src");
const sheet = (file: string) => fs.readFileSync(path.join(src, file), "utf8");
const root = sheet("styles.css");
const vars = Object.fromEntries([...root.matchAll(/--([\w-]+):\s*(#[0-9a-fA-F]{6})/g)].map((m) => [m[1], m[2]]));

type Rgba = [number, number, number, number];

function colour(text: string): Rgba {
  const v = text.trim().match(/^var\(--([\w-]+)\)$/);
  const value = v ? vars[v[1]] : text.trim();
  if (!value) throw new Error(`unknown colour ${text}`);
  const hex = value.match(/^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16), 1];
  const rgba = value.match(/^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/);
  if (rgba) return [Number(rgba[1]), Number(rgba[2]), Number(rgba[3]), Number(rgba[4])];
  throw new Error(`unreadable colour ${value}`);
}

/** The declarations of the rule whose selector is exactly `selector`. */
function rule(css: string, selector: string): Record<string, string> {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const m = css.match(new RegExp(`(?:^|\\n)${escaped}\\s*\\{([^}]*)\\}`));
  if (!m) throw new Error(`no rule ${selector}`);
  return Object.fromEntries(
    m[1]
      .split(";")
      .map((d) => d.split(":"))
      .filter((d) => d.length >= 2)
      .map(([k, ...v]) => [k.trim(), v.join(":").trim()]),
  );
}

const over = (top: Rgba, under: Rgba): Rgba => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1) as Rgba;

function luminance(c: Rgba): number {
  const [r, g, b] = c.slice(0, 3).map((x) => {
    const s = x / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function ratio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Every surface of the window a badge can be drawn on.
const SURFACES = ["bg", "bg-2", "card"].map((name) => colour(`var(--${name})`));

describe("contrast of small text", () => {
  const chat = sheet("chat/chat.css");
  const cases: { name: string; selector: string; behind?: string }[] = [
    // The confirmation card's own tint lies between the badge and the panel.
    { name: "the Dangerous badge on the confirmation card", selector: ".badge.danger", behind: ".chat-confirm" },
    { name: "the failed tool's chip", selector: ".chat-tool-chip.fail" },
    { name: "the Soon badge of the agent connection", selector: ".chat-connect-title .badge" },
  ];
  it.each(cases)("$name reads at 4.5:1 or more", ({ selector, behind }) => {
    const own = rule(chat, selector);
    const tint = behind ? colour(rule(chat, behind).background) : null;
    for (const surface of SURFACES) {
      const under = tint ? over(tint, surface) : surface;
      const background = over(colour(own.background), under);
      expect(ratio(colour(own.color), background)).toBeGreaterThanOrEqual(4.5);
    }
  });
});

describe("contrast of the red texts", () => {
  // A menu item sits on the card, and on the window's second surface while hovered.
  const cases: { name: string; selector: string }[] = [
    { name: "the account menu's Logout", selector: ".menu-item.danger" },
    { name: "an error line", selector: ".error-text" },
    { name: "an error box", selector: ".error-box" },
  ];
  it.each(cases)("$name reads at 4.5:1 or more", ({ selector }) => {
    const own = rule(root, selector);
    for (const surface of SURFACES) {
      const background = own.background ? over(colour(own.background), surface) : surface;
      expect(ratio(colour(own.color), background)).toBeGreaterThanOrEqual(4.5);
    }
  });
});
