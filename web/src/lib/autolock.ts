/**
 * The auto-lock period the settings page keeps, in minutes: the period of every later unlock
 * and login. Kept with the pages' storage; 30 until the user sets one.
 */
export const AUTO_LOCK_STORAGE_KEY = "quorvel-auto-lock-minutes";
export const DEFAULT_AUTO_LOCK_MINUTES = 30;
// A week: longer than any session the pages promise, short enough for every date and timer.
export const MAX_AUTO_LOCK_MINUTES = 7 * 24 * 60;

/** The minutes a field's text names: a whole number from 1 to the maximum, else null. */
export function parseAutoLock(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= MAX_AUTO_LOCK_MINUTES ? n : null;
}

export function readAutoLockMinutes(): number {
  try {
    const n = parseAutoLock(localStorage.getItem(AUTO_LOCK_STORAGE_KEY) ?? "");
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
