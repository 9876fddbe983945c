import { useEffect, useRef } from "react";

export interface Point {
  x: number;
  y: number;
  vx: number;
  vy: number;
  r: number;
}

const POINTS = 45;
const LINK_DISTANCE = 150;
const MAX_LINKS = 3;
const COLOUR = "rgb(120, 170, 255)";

/**
 * Window pixels per pixel of the canvas's backing store. The backdrop shows the points blurred:
 * drawn at a third of the window's resolution and stretched back over it, the canvas comes out
 * soft without a blur filter re-run on every frame, and its store is a ninth of the window's.
 */
export const BACKDROP_SCALE = 3;

/** The backing store of a canvas that covers a window of that size. */
export function backingSize(width: number, height: number) {
  return { width: Math.max(1, Math.ceil(width / BACKDROP_SCALE)), height: Math.max(1, Math.ceil(height / BACKDROP_SCALE)) };
}

/** The speeds are pixels per frame of a 60-frame second: the points keep that pace in pixels per second. */
export const FRAME_MS = 1000 / 60;

/**
 * Share of one core the backdrop may cost. The whole window's pixels change with every step,
 * and where the window paints in software a step costs tens of milliseconds of the web and
 * application processes together; the pace is set from that cost so that the first screen does
 * not keep a core busy while the user reads it. Where painting is cheap it runs every frame.
 */
export const CPU_BUDGET = 0.05;
/** The slowest pace: a step every two seconds. */
export const MAX_STEP_MS = 2000;
/**
 * What a step costs the web and application processes together, as a multiple of the time the
 * page sees it take: where the window paints in software the web process also hands the painted
 * pixels over and the application's process blends them into the window. Measured on the first
 * screen (CPU of both processes against the steps taken), the whole is three to five times what
 * the page sees.
 */
export const STEP_SHARE = 4;

/** Milliseconds from one step to the next, given what the page spent on the last ones. */
export function stepInterval(pageMsPerStep: number): number {
  const wanted = (pageMsPerStep * STEP_SHARE) / CPU_BUDGET;
  return Math.min(MAX_STEP_MS, Math.max(FRAME_MS, wanted));
}

export function randomPoints(width: number, height: number, random = Math.random): Point[] {
  return Array.from({ length: POINTS }, () => ({
    x: random() * width,
    y: random() * height,
    vx: random() * 0.8 - 0.4,
    vy: random() * 0.8 - 0.4,
    r: 0.5 + random() * 1.5,
  }));
}

/** Moves every point by its speed over `elapsedMs`, turning back a point outside the canvas. */
export function movePoints(pts: Point[], elapsedMs: number, width: number, height: number) {
  const frames = elapsedMs / FRAME_MS;
  for (const p of pts) {
    p.x += p.vx * frames;
    p.y += p.vy * frames;
    if (p.x < 0 || p.x > width) p.vx = -p.vx;
    if (p.y < 0 || p.y > height) p.vy = -p.vy;
  }
}

/** Clears the canvas and draws the points with the links between close ones. */
export function drawPoints(ctx: CanvasRenderingContext2D, pts: Point[], width: number, height: number) {
  ctx.clearRect(0, 0, width, height);
  // One colour; each line's and disc's opacity goes through globalAlpha, so no colour text is
  // made per shape.
  ctx.strokeStyle = COLOUR;
  ctx.fillStyle = COLOUR;
  ctx.lineWidth = 0.5;
  for (let i = 0; i < pts.length; i++) {
    let links = 0;
    for (let j = i + 1; j < pts.length && links < MAX_LINKS; j++) {
      const d = Math.hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
      if (d < LINK_DISTANCE) {
        ctx.globalAlpha = 0.15 * (1 - d / LINK_DISTANCE);
        ctx.beginPath();
        ctx.moveTo(pts[i].x, pts[i].y);
        ctx.lineTo(pts[j].x, pts[j].y);
        ctx.stroke();
        links++;
      }
    }
    ctx.globalAlpha = 0.2 * pts[i].r;
    ctx.beginPath();
    ctx.arc(pts[i].x, pts[i].y, pts[i].r, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

/** Whether the user can see the window: shown and focused. Nothing is drawn otherwise. */
function watched() {
  return document.visibilityState === "visible" && document.hasFocus();
}

export function ParticleBackground() {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext?.("2d");
    if (!canvas || !ctx) return;
    // The points move in window pixels; only the store is smaller.
    let width = window.innerWidth;
    let height = window.innerHeight;
    const resize = () => {
      width = window.innerWidth;
      height = window.innerHeight;
      const store = backingSize(width, height);
      canvas.width = store.width;
      canvas.height = store.height;
      ctx.setTransform(store.width / width, 0, 0, store.height / height, 0, 0);
      drawPoints(ctx, pts, width, height);
    };
    const pts = randomPoints(width, height);
    resize();

    // A step is drawn in an animation frame; the time the page spends on it (drawing, then the
    // frame's style, layout and painting, which end before the next task) sets the next wait.
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    let last = performance.now();
    let cost = 0;
    const after = new MessageChannel();
    let drawnAt = 0;
    after.port1.onmessage = () => {
      const spent = performance.now() - drawnAt;
      cost = cost === 0 ? spent : cost * 0.7 + spent * 0.3;
      schedule();
    };
    const step = (now: number) => {
      frame = 0;
      if (!watched()) return;
      // A long wait (a busy page) does not send the points far in one step.
      movePoints(pts, Math.min(now - last, MAX_STEP_MS), width, height);
      last = now;
      drawnAt = performance.now();
      drawPoints(ctx, pts, width, height);
      after.port2.postMessage(null);
    };
    const schedule = () => {
      clearTimeout(timer);
      if (!watched()) return;
      timer = setTimeout(() => {
        frame = requestAnimationFrame(step);
      }, Math.max(0, stepInterval(cost) - FRAME_MS));
    };
    // Back in view: the points go on from where they were, not from where the time would put them.
    const resume = () => {
      if (!watched() || frame !== 0) return;
      last = performance.now();
      schedule();
    };
    window.addEventListener("resize", resize);
    window.addEventListener("focus", resume);
    document.addEventListener("visibilitychange", resume);
    schedule();
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      after.port1.close();
      window.removeEventListener("resize", resize);
      window.removeEventListener("focus", resume);
      document.removeEventListener("visibilitychange", resume);
    };
  }, []);
  return <canvas ref={ref} className="particles" aria-hidden="true" />;
}
