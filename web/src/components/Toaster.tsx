import { useEffect, useState } from "react";
import { subscribeToasts, type Toast } from "../lib/toast";

export function Toaster() {
  const [items, setItems] = useState<Toast[]>([]);
  useEffect(() => {
    const off = subscribeToasts(setItems);
    return () => {
      off();
    };
  }, []);
  return (
    <div className="toaster" aria-live="polite">
      {items.map((t) => (
        <div
          key={t.id}
          className={`toast toast-${t.kind}`}
          role={t.kind === "error" ? "alert" : "status"}
          data-kind={t.kind}
        >
          {t.text}
        </div>
      ))}
    </div>
  );
}
