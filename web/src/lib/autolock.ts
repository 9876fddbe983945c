/**
 * The auto-lock period the settings page keeps, in minutes: the period of every later unlock
 * and login. Kept with the pages' storage; 30 until the user sets one.
 */
const AUTO_LOCK_STORAGE_KEY = "quorvel-auto-lock-minutes";
const DEFAULT_AUTO_LOCK_MINUTES = 30;
// A week: longer than any session the pages promise, short enough for every date and timer.
const MAX_AUTO_LOCK_MINUTES = 7 * 24 * 60;

// What a blank field, a text that is no number, or 0 stands for.
const FALLBACK_AUTO_LOCK_MINUTES = 15;

/**
 * The minutes a field's text names: its whole part, at most the maximum; 15 when the text is blank,
 * no number, or names no positive period.
 */
export function parseAutoLock(text: string): number {
  const n = Math.trunc(Number(text.trim()));
  if (text.trim() === "" || !Number.isFinite(n) || n < 1) return FALLBACK_AUTO_LOCK_MINUTES;
  return Math.min(n, MAX_AUTO_LOCK_MINUTES);
}

/** A stored period: only a text the page itself wrote (a whole number in range) counts. */
function storedAutoLock(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= MAX_AUTO_LOCK_MINUTES ? n : null;
}

export function readAutoLockMinutes(): number {
  try {
    const n = storedAutoLock(localStorage.getItem(AUTO_LOCK_STORAGE_KEY));
    return n ?? DEFAULT_AUTO_LOCK_MINUTES;
  } catch {
    return DEFAULT_AUTO_LOCK_MINUTES;
  }
}

/** Stores the period; false when the storage refused it. */
export function saveAutoLockMinutes(minutes: number): boolean {
  try {
    localStorage.setItem(AUTO_LOCK_STORAGE_KEY, String(minutes));
    return localStorage.getItem(AUTO_LOCK_STORAGE_KEY) === String(minutes);
  } catch (e) {
    console.warn("[autoLock] the period could not be kept:", e);
    return false;
  }
}
