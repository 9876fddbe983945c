// Long lists are drawn a page of rows at a time: a thousand wallet rows or agent cards drawn whole
// kept the window busy for seconds after the page loaded. Each row says where it stands in the
// whole list (aria-posinset of aria-setsize), and a "more" button after the last drawn row adds
// the next page and takes the focus to its first row, so the keyboard and a screen reader still
// reach every row.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { fill, useTranslation } from "../i18n";

/**
 * Rows drawn at first and added by each "more": about two windows high. Painting in software, a
 * page whose content runs far below the window keeps the window busy for seconds after it is
 * drawn, whatever the rows hold.
 */
export const LIST_PAGE = 20;

export interface Paged<T> {
  /** The rows to draw: the first pages of `items`. */
  shown: T[];
  total: number;
  /** Draws the next page. */
  more: () => void;
  /** For the element that holds the rows: the first row of a page added by `more` takes the focus. */
  listRef: (element: HTMLElement | null) => void;
}

/**
 * The drawn part of `items`. `resetKey` starts again from the first page when it changes (a new
 * search), so a narrowed list is not drawn past what it holds.
 */
export function usePaged<T>(items: T[], resetKey: unknown = null, page = LIST_PAGE): Paged<T> {
  const [count, setCount] = useState(page);
  const [lastKey, setLastKey] = useState(resetKey);
  const focusAt = useRef<number | null>(null);
  const list = useRef<HTMLElement | null>(null);
  if (lastKey !== resetKey) {
    setLastKey(resetKey);
    setCount(page);
  }
  useEffect(() => {
    const at = focusAt.current;
    if (at === null) return;
    focusAt.current = null;
    list.current?.querySelector<HTMLElement>(`[aria-posinset="${at}"]`)?.focus();
  }, [count]);
  return {
    shown: items.length > count ? items.slice(0, count) : items,
    total: items.length,
    more: () => {
      focusAt.current = count + 1;
      setCount((c) => c + page);
    },
    listRef: (element) => {
      list.current = element;
    },
  };
}

/** The place of row `index` (from 0) in the whole list, for the row's own element. */
export function rowPlace(index: number, total: number) {
  return { "aria-posinset": index + 1, "aria-setsize": total, tabIndex: -1 } as const;
}

/** After the drawn rows: how many are shown and a button for the next page, while rows remain. */
export function MoreRows({ paged, page = LIST_PAGE, testId }: { paged: Paged<unknown>; page?: number; testId?: string }): ReactNode {
  const { t } = useTranslation();
  const { shown, total } = paged;
  if (shown.length >= total) return null;
  return (
    <div className="more-rows" data-testid={testId ?? "more-rows"}>
      <span className="muted small">{fill(t.listShownOf, { shown: shown.length, total })}</span>
      <button type="button" className="btn small" onClick={paged.more}>
        {fill(t.listShowMore, { n: Math.min(page, total - shown.length) })}
      </button>
    </div>
  );
}
