import { useEffect, useRef } from "react";

interface Point {
  x: number;
  y: number;
  vx: number;
  vy: number;
  r: number;
}

const POINTS = 45;
const LINK_DISTANCE = 150;
const MAX_LINKS = 3;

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
    };
    resize();
    window.addEventListener("resize", resize);
    const pts: Point[] = Array.from({ length: POINTS }, () => ({
      x: Math.random() * width,
      y: Math.random() * height,
      vx: Math.random() * 0.8 - 0.4,
      vy: Math.random() * 0.8 - 0.4,
      r: 0.5 + Math.random() * 1.5,
    }));
    let frame = 0;
    const draw = () => {
      ctx.clearRect(0, 0, width, height);
      for (const p of pts) {
        p.x += p.vx;
        p.y += p.vy;
        if (p.x < 0 || p.x > width) p.vx = -p.vx;
        if (p.y < 0 || p.y > height) p.vy = -p.vy;
      }
      for (let i = 0; i < pts.length; i++) {
        let links = 0;
        for (let j = i + 1; j < pts.length && links < MAX_LINKS; j++) {
          const d = Math.hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
          if (d < LINK_DISTANCE) {
            ctx.strokeStyle = `rgba(120, 170, 255, ${0.15 * (1 - d / LINK_DISTANCE)})`;
            ctx.lineWidth = 0.5;
            ctx.beginPath();
            ctx.moveTo(pts[i].x, pts[i].y);
            ctx.lineTo(pts[j].x, pts[j].y);
            ctx.stroke();
            links++;
          }
        }
        ctx.fillStyle = `rgba(120, 170, 255, ${0.2 * pts[i].r})`;
        ctx.beginPath();
        ctx.arc(pts[i].x, pts[i].y, pts[i].r, 0, Math.PI * 2);
        ctx.fill();
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", resize);
    };
  }, []);
  return <canvas ref={ref} className="particles" aria-hidden="true" />;
}
