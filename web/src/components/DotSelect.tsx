import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { listMove } from "../lib/keys";

interface DotOption {
  value: string;
  label: string;
  /** Colour of the dot before the label (a CSS colour); no dot without one. */
  dot?: string;
}

function Dot({ color }: { color?: string }) {
  return color ? <span className="dot" style={{ background: color }} aria-hidden="true" /> : null;
}

/**
 * A select whose options can carry a coloured dot, which native option lists cannot show. The
 * keyboard of a listbox: Enter, Space or the arrows open it on the current option, the arrows,
 * Home and End move, Enter or Space choose, Escape and Tab leave it; the focus is in the list
 * while it is open and back on the button when it closes.
 */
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
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const id = useId();
  const current = options.find((o) => o.value === value);

  useEffect(() => {
    if (!open) return;
    list.current?.focus();
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (v: string) => {
    close();
    if (v !== value) onChange(v);
  };
  const openAt = () => {
    setFocus(Math.max(0, options.findIndex((o) => o.value === value)));
    setOpen(true);
  };
  const onButtonKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      openAt();
    }
  };
  const onListKey = (e: KeyboardEvent) => {
    const to = listMove(e.key, focus, options.length);
    if (to !== null) {
      e.preventDefault();
      setFocus(to);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      choose(options[focus].value);
    } else if (e.key === "Escape") {
      // The list's key: a dialog or drawer around it stays.
      e.preventDefault();
      close();
    } else if (e.key === "Tab") {
      setOpen(false);
    }
  };

  return (
    <div className="dot-select" ref={root} data-testid={testId} data-value={value}>
      <button
        type="button"
        className="dot-select-button"
        ref={button}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? `${id}-list` : undefined}
        // The name holds what the button shows, so a screen reader's name and the eye agree.
        aria-label={current ? `${label}: ${current.label}` : label}
        onClick={() => (open ? setOpen(false) : openAt())}
        onKeyDown={onButtonKey}
      >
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
        <ul
          className="dot-select-list"
          role="listbox"
          id={`${id}-list`}
          ref={list}
          tabIndex={-1}
          aria-label={label}
          aria-activedescendant={`${id}-${focus}`}
          onKeyDown={onListKey}
          onBlur={(e) => {
            if (!root.current?.contains(e.relatedTarget as Node | null)) setOpen(false);
          }}
        >
          {options.map((o, i) => (
            <li
              key={o.value}
              id={`${id}-${i}`}
              role="option"
              aria-selected={o.value === value}
              data-value={o.value}
              className={`${o.value === value ? "selected" : ""} ${i === focus ? "focused" : ""}`}
              onMouseDown={(e) => e.preventDefault()}
              onMouseEnter={() => setFocus(i)}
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
