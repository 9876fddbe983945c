// The pulsing halo of the wallet status dot as an animated PNG, written at build time.
//
// Drawn as a CSS box-shadow animation the halo repaints on every frame; where the window paints
// in software each repaint costs several milliseconds of the web and application processes,
// whatever its size. An animated image repaints only when its frame changes: the ring growing
// and fading in steps of 350 ms, then the rest of the period with nothing, as the animation was
// (0 → 70 %: spread 0 → 6 px, opacity 0.6 → 0, eased; 70 → 100 %: nothing shown). The eased ring
// is all but gone after 1.05 s (opacity under 0.03): the step after that shows nothing either,
// so the image has three steps and one empty frame, two repaints a second. A repaint there costs
// about the same whatever changes (one pixel as much as the ring), so the count is what matters:
// at three a second the halo alone took 1.5 to 2.5 % of a core.
import { deflateSync } from "node:zlib";

export const HALO = {
  /** The dot's diameter in CSS pixels (0.55rem at 16 px) and the ring's widest spread. */
  dot: 8.8,
  spread: 6,
  colour: [34, 197, 94] as const,
  opacity: 0.6,
  periodMs: 2000,
  /** Share of the period in which the ring grows and fades. */
  growing: 0.7,
  /** Steps over the growing part of the period, and how many of them still show a ring. */
  steps: 4,
  shown: 3,
  /** Image pixels per CSS pixel, so the ring stays sharp on a doubled display. */
  scale: 2,
};

/** The image's side in CSS pixels: the dot and the widest ring. */
export const HALO_SIDE = Math.ceil(HALO.dot + 2 * HALO.spread);

/** CSS's "ease": cubic-bezier(0.25, 0.1, 0.25, 1), y for x. */
export function ease(x: number): number {
  const [x1, y1, x2, y2] = [0.25, 0.1, 0.25, 1];
  const bez = (t: number, a: number, b: number) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, x1, x2) < x) lo = mid;
    else hi = mid;
  }
  return bez((lo + hi) / 2, y1, y2);
}

/** Spread (CSS px) and opacity of the ring shown during step k, taken at the step's middle. */
export function haloStep(k: number): { spread: number; opacity: number } {
  const e = ease((k + 0.5) / HALO.steps);
  return { spread: HALO.spread * e, opacity: HALO.opacity * (1 - e) };
}

/** RGBA rows (each with PNG's filter byte) of the ring outside the dot, antialiased. */
function ring(spread: number, opacity: number): Buffer {
  const side = HALO_SIDE * HALO.scale;
  const centre = side / 2;
  const inner = (HALO.dot / 2) * HALO.scale;
  const outer = inner + spread * HALO.scale;
  const coverage = (radius: number, d: number) => Math.max(0, Math.min(1, radius - d + 0.5));
  const out = Buffer.alloc(side * (side * 4 + 1));
  let o = 0;
  for (let y = 0; y < side; y++) {
    out[o++] = 0;
    for (let x = 0; x < side; x++) {
      const d = Math.hypot(x + 0.5 - centre, y + 0.5 - centre);
      // Like a box-shadow, the ring is not drawn under the dot itself.
      const a = spread > 0 ? Math.max(0, coverage(outer, d) - coverage(inner, d)) : 0;
      out[o++] = HALO.colour[0];
      out[o++] = HALO.colour[1];
      out[o++] = HALO.colour[2];
      out[o++] = Math.round(255 * opacity * a);
    }
  }
  return out;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, tail]);
}

function u32(...values: number[]): Buffer {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeUInt32BE(v, 4 * i));
  return b;
}

/** The animated PNG: the growing steps, then one empty frame for the rest of the period. */
export function statusHaloPng(): Buffer {
  const side = HALO_SIDE * HALO.scale;
  const stepMs = Math.round((HALO.periodMs * HALO.growing) / HALO.steps);
  const frames: { pixels: Buffer; ms: number }[] = [];
  for (let k = 0; k < HALO.shown; k++) {
    const { spread, opacity } = haloStep(k);
    frames.push({ pixels: ring(spread, opacity), ms: stepMs });
  }
  frames.push({ pixels: ring(0, 0), ms: HALO.periodMs - stepMs * HALO.shown });

  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header)];
  parts.push(chunk("acTL", u32(frames.length, 0))); // played for ever
  let sequence = 0;
  frames.forEach(({ pixels, ms }, i) => {
    const control = Buffer.alloc(26);
    control.writeUInt32BE(sequence++, 0);
    control.writeUInt32BE(side, 4);
    control.writeUInt32BE(side, 8);
    control.writeUInt32BE(0, 12);
    control.writeUInt32BE(0, 16);
    control.writeUInt16BE(ms, 20);
    control.writeUInt16BE(1000, 22);
    control.set([0, 0], 24); // each frame replaces the one before
    parts.push(chunk("fcTL", control));
    const data = deflateSync(pixels, { level: 9 });
    parts.push(i === 0 ? chunk("IDAT", data) : chunk("fdAT", Buffer.concat([u32(sequence++), data])));
  });
  parts.push(chunk("IEND", Buffer.alloc(0)));
  return Buffer.concat(parts);
}
