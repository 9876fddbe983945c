import { useEffect, useRef, useState, type KeyboardEvent } from "react";

interface DotOption {
  value: string;
  label: string;
  /** Colour of the dot before the label (a CSS colour); no dot without one. */
  dot?: string;
}

function Dot({ color }: { color?: string }) {
  return color ? <span className="dot" style={{ background: color }} aria-hidden="true" /> : null;
}

/** A select whose options can carry a coloured dot, which native option lists cannot show. */
export function DotSelect({
  label,
  placeholder,
  value,
  options,
  onChange,
  testId,
}: {
  label: string;
  placeholder: string;
  value: string;
  options: DotOption[];
  onChange: (value: string) => void;
  testId?: string;
}) {
  const [open, setOpen] = useState(false);
  const [focus, setFocus] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const current = options.find((o) => o.value === value);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const choose = (v: string) => {
    setOpen(false);
    if (v !== value) onChange(v);
  };
  const toggle = () => {
    setFocus(Math.max(0, options.findIndex((o) => o.value === value)));
    setOpen((o) => !o);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      setOpen(false);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) return toggle();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setFocus((f) => (f + step + options.length) % options.length);
    } else if ((e.key === "Enter" || e.key === " ") && open) {
      e.preventDefault();
      choose(options[focus].value);
    }
  };

  return (
    <div className="dot-select" ref={root} onKeyDown={onKey} data-testid={testId} data-value={value}>
      <button type="button" className="dot-select-button" aria-haspopup="listbox" aria-expanded={open} aria-label={label} onClick={toggle}>
        {current ? (
          <>
            <Dot color={current.dot} />
            <span>{current.label}</span>
          </>
        ) : (
          <span className="muted">{placeholder}</span>
        )}
        <span className="dot-select-caret" aria-hidden="true">▾</span>
      </button>
      {open && (
        <ul className="dot-select-list" role="listbox" aria-label={label}>
          {options.map((o, i) => (
            <li
              key={o.value}
              role="option"
              aria-selected={o.value === value}
              data-value={o.value}
              className={`${o.value === value ? "selected" : ""} ${i === focus ? "focused" : ""}`}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => choose(o.value)}
            >
              <Dot color={o.dot} />
              <span>{o.label}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
