// One toast area per document: any code (hooks included) can raise a toast.
type ToastKind = "success" | "error" | "info";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

type Listener = (toasts: Toast[]) => void;

const TOAST_LIFETIME_MS = 4000;
const MAX_TOASTS = 5;

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<Listener>();

function publish() {
  for (const l of listeners) l(toasts);
}

function dismissToast(id: number) {
  toasts = toasts.filter((t) => t.id !== id);
  publish();
}

function push(kind: ToastKind, text: string): number {
  const id = nextId++;
  // The same text twice in a row (a repeating failure) shows once.
  toasts = toasts.filter((t) => !(t.kind === kind && t.text === text));
  toasts = [...toasts, { id, kind, text }].slice(-MAX_TOASTS);
  publish();
  setTimeout(() => dismissToast(id), TOAST_LIFETIME_MS);
  return id;
}

export const toast = {
  success: (text: string) => push("success", text),
  error: (text: string) => push("error", text),
  info: (text: string) => push("info", text),
};

export function subscribeToasts(l: Listener): () => void {
  listeners.add(l);
  l(toasts);
  return () => listeners.delete(l);
}

export function currentToasts(): Toast[] {
  return toasts;
}

export function clearToasts() {
  toasts = [];
  publish();
}
