// How the moving parts are drawn: the gate's backdrop paced by what its steps cost, resting while
// the window is not watched, and the status dot's halo as an animated image.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { inflateSync } from "node:zlib";
import {
  CPU_BUDGET,
  STEP_SHARE,
  FRAME_MS,
  MAX_STEP_MS,
  ParticleBackground,
  movePoints,
  randomPoints,
  stepInterval,
  type Point,
} from "../src/gate/ParticleBackground";
import { HALO, HALO_SIDE, haloStep, statusHaloPng } from "../scripts/statusHalo";

describe("the backdrop's points", () => {
  it("are 45, with speeds of -0.4 to 0.4 px a frame and radii of 0.5 to 2", () => {
    const pts = randomPoints(1280, 800);
    expect(pts).toHaveLength(45);
    for (const p of pts) {
      expect(Math.abs(p.vx)).toBeLessThanOrEqual(0.4);
      expect(Math.abs(p.vy)).toBeLessThanOrEqual(0.4);
      expect(p.r).toBeGreaterThanOrEqual(0.5);
      expect(p.r).toBeLessThanOrEqual(2);
    }
  });

  it("keep their speed in pixels a second whatever the pace, and turn back outside the canvas", () => {
    const one = (): Point => ({ x: 100, y: 100, vx: 0.4, vy: -0.2, r: 1 });
    const everyFrame = [one()];
    for (let i = 0; i < 60; i++) movePoints(everyFrame, FRAME_MS, 1280, 800);
    const onceASecond = [one()];
    movePoints(onceASecond, 1000, 1280, 800);
    expect(onceASecond[0].x).toBeCloseTo(everyFrame[0].x, 6);
    expect(onceASecond[0].y).toBeCloseTo(everyFrame[0].y, 6);
    expect(onceASecond[0].x).toBeCloseTo(124, 6);

    const edge = [{ x: 1279.9, y: 5, vx: 0.4, vy: 0, r: 1 }];
    movePoints(edge, FRAME_MS, 1280, 800);
    expect(edge[0].vx).toBe(-0.4);
  });

  it("are drawn every frame where a step is cheap, and as seldom as their budget asks where it is not", () => {
    expect(stepInterval(0)).toBe(FRAME_MS);
    expect(stepInterval(0.2)).toBe(FRAME_MS);
    // 10 ms of the page's time a step: about 40 ms of the processes', at 5 % of a core every 800 ms.
    expect(stepInterval(10)).toBeCloseTo(800, 0);
    expect(stepInterval(10) * CPU_BUDGET).toBeCloseTo(10 * STEP_SHARE, 0);
    // The slowest pace is a step every two seconds.
    expect(stepInterval(500)).toBe(MAX_STEP_MS);
  });
});

describe("the backdrop's drawing", () => {
  const calls: string[] = [];
  const context = new Proxy(
    {},
    {
      get: (_t, name) => (name === "canvas" ? undefined : (..._a: unknown[]) => calls.push(String(name))),
      set: () => true,
    },
  ) as unknown as CanvasRenderingContext2D;
  const realGetContext = HTMLCanvasElement.prototype.getContext;
  afterEach(() => {
    HTMLCanvasElement.prototype.getContext = realGetContext;
    vi.useRealTimers();
    vi.restoreAllMocks();
    calls.length = 0;
  });

  const clears = () => calls.filter((c) => c === "clearRect").length;

  it("draws a first picture at once, steps on while watched, and rests while the window is hidden or unfocused", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // The step's cost arrives by a message port, outside the faked clock.
    const messages = async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    };
    HTMLCanvasElement.prototype.getContext = (() => context) as unknown as HTMLCanvasElement["getContext"];
    let focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const runFrames = () => {
      for (const cb of frames.splice(0)) cb(performance.now());
    };

    const view = render(<ParticleBackground />);
    expect(clears()).toBe(1);
    for (let i = 0; i < 5; i++) {
      await act(async () => {
        vi.advanceTimersByTime(MAX_STEP_MS);
        runFrames();
        await messages();
      });
    }
    const watched = clears();
    expect(watched).toBeGreaterThan(3);

    focused = false;
    for (let i = 0; i < 5; i++) {
      await act(async () => {
        vi.advanceTimersByTime(MAX_STEP_MS);
        runFrames();
      });
    }
    const rested = clears();
    expect(rested - watched).toBeLessThanOrEqual(1);

    focused = true;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      vi.advanceTimersByTime(MAX_STEP_MS);
      runFrames();
      await messages();
    });
    expect(clears()).toBeGreaterThan(rested);

    view.unmount();
    const gone = clears();
    await act(async () => {
      vi.advanceTimersByTime(5 * MAX_STEP_MS);
      runFrames();
    });
    expect(clears()).toBe(gone);
  });
});

/** The frames of an animated PNG: delay in ms and RGBA rows without their filter bytes. */
function apngFrames(png: Buffer) {
  expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  let at = 8;
  let side = 0;
  let plays = -1;
  const frames: { ms: number; data: Buffer[] }[] = [];
  while (at < png.length) {
    const size = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + size);
    if (type === "IHDR") side = body.readUInt32BE(0);
    if (type === "acTL") plays = body.readUInt32BE(4);
    if (type === "fcTL") frames.push({ ms: (1000 * body.readUInt16BE(20)) / body.readUInt16BE(22), data: [] });
    if (type === "IDAT") frames[frames.length - 1].data.push(body);
    if (type === "fdAT") frames[frames.length - 1].data.push(body.subarray(4));
    at += 12 + size;
  }
  return {
    side,
    plays,
    frames: frames.map((f) => {
      const raw = inflateSync(Buffer.concat(f.data));
      const rows = Array.from({ length: side }, (_, y) => raw.subarray(y * (side * 4 + 1) + 1, (y + 1) * (side * 4 + 1)));
      return { ms: f.ms, alpha: (x: number, y: number) => rows[y][x * 4 + 3] };
    }),
  };
}

describe("the status dot's halo", () => {
  const png = apngFrames(statusHaloPng());
  const centre = png.side / 2;
  const scale = HALO.scale;
  // The alpha just outside the dot along a row through the centre, and at a spread of s px.
  const at = (f: (typeof png.frames)[number], spreadPx: number) =>
    f.alpha(Math.floor(centre + (HALO.dot / 2 + spreadPx) * scale), Math.floor(centre));

  it("plays for ever, one 2 s period a loop, and repaints twice a second", () => {
    expect(png.side).toBe(HALO_SIDE * scale);
    expect(png.plays).toBe(0);
    expect(png.frames.reduce((t, f) => t + f.ms, 0)).toBe(HALO.periodMs);
    expect(png.frames).toHaveLength(HALO.shown + 1);
    expect(png.frames.length / (HALO.periodMs / 1000)).toBe(2);
  });

  it("grows from the dot and fades, eased, as the box-shadow pulse did, and leaves the dot itself clear", () => {
    const steps = Array.from({ length: HALO.shown }, (_, k) => haloStep(k));
    for (let k = 1; k < steps.length; k++) {
      expect(steps[k].spread).toBeGreaterThan(steps[k - 1].spread);
      expect(steps[k].opacity).toBeLessThan(steps[k - 1].opacity);
    }
    // Eased: most of the growth comes first.
    expect(steps[1].spread - steps[0].spread).toBeGreaterThan(steps[2].spread - steps[1].spread);
    // What the image leaves out after its last step is all but invisible.
    expect(haloStep(HALO.shown).opacity).toBeLessThan(0.03);

    const [first, , third] = png.frames;
    expect(first.alpha(centre, centre)).toBe(0);
    expect(at(first, 0.5)).toBeGreaterThan(at(third, 0.5));
    expect(at(first, 4)).toBe(0);
    expect(at(third, 4)).toBeGreaterThan(0);
    const last = png.frames[png.frames.length - 1];
    expect(at(last, 0.5)).toBe(0);
    expect(at(last, 3)).toBe(0);
  });
});
