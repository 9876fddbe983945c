import { useEffect, useRef, useState } from "react";

export function MascotFace({ failed, shakeCount }: { failed: boolean; shakeCount: number }) {
  const ref = useRef<SVGSVGElement>(null);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  useEffect(() => {
    if (failed) return;
    const onMove = (e: MouseEvent) => {
      const el = ref.current;
      if (!el) return;
      const box = el.getBoundingClientRect();
      const dx = e.clientX - (box.left + box.width / 2);
      const dy = e.clientY - (box.top + box.height / 2);
      const angle = Math.atan2(dy, dx);
      const dist = Math.min(3.5, Math.hypot(dx, dy) / 22);
      setOffset({ x: Math.cos(angle) * dist, y: Math.sin(angle) * dist });
    };
    window.addEventListener("mousemove", onMove);
    return () => window.removeEventListener("mousemove", onMove);
  }, [failed]);
  return (
    <svg
      ref={ref}
      key={shakeCount}
      viewBox="0 0 120 130"
      className={`mascot ${failed ? "mascot-failed" : ""} ${shakeCount > 0 ? "mascot-shake" : ""}`}
      aria-hidden="true"
    >
      <ellipse cx="18" cy="62" rx="8" ry="12" fill="none" stroke="currentColor" strokeWidth="3" />
      <ellipse cx="102" cy="62" rx="8" ry="12" fill="none" stroke="currentColor" strokeWidth="3" />
      <ellipse cx="60" cy="66" rx="42" ry="50" fill="none" stroke="currentColor" strokeWidth="3" />
      <path d="M34 26 Q44 12 60 16 M60 16 Q76 10 86 26 M48 18 Q52 8 62 10" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
      {failed ? (
        <>
          <path d="M32 46 L50 52 M88 46 L70 52" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
          <path d="M35 58 Q42 54 49 58 M71 58 Q78 54 85 58" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
          <path d="M46 96 Q60 86 74 96" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
        </>
      ) : (
        <>
          <circle cx="42" cy="56" r="8" fill="none" stroke="currentColor" strokeWidth="2.5" />
          <circle cx="78" cy="56" r="8" fill="none" stroke="currentColor" strokeWidth="2.5" />
          <circle cx={42 + offset.x} cy={56 + offset.y} r="3.5" fill="currentColor" />
          <circle cx={78 + offset.x} cy={56 + offset.y} r="3.5" fill="currentColor" />
          <path d="M46 92 Q60 102 74 92" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
        </>
      )}
      <path d="M60 64 L56 78 L62 78" fill="none" stroke="currentColor" strokeWidth="2.5" strokeLinecap="round" />
    </svg>
  );
}
