import { useCallback, useEffect, useRef, useState } from "react";

export interface SingleFlight {
  /**
   * Runs `work` unless work started here still runs; a refused start answers undefined and
   * runs nothing.
   */
  run: <R>(work: () => Promise<R> | R) => Promise<R | undefined>;
  /** Work started here still runs: its controls are drawn disabled. */
  running: boolean;
}

/**
 * One run per intent for an action that creates, sends, signs or starts something: a second
 * start while the first runs (a double click, two clicks that land before the page re-renders,
 * Enter pressed twice) is refused. The guard is a ref set in the same tick as the first start,
 * so it holds before any render; `running` only draws it.
 */
export function useSingleFlight(): SingleFlight {
  const inFlight = useRef(false);
  const mounted = useRef(true);
  const [running, setRunning] = useState(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(async <R>(work: () => Promise<R> | R): Promise<R | undefined> => {
    if (inFlight.current) return undefined;
    inFlight.current = true;
    setRunning(true);
    try {
      return await work();
    } finally {
      inFlight.current = false;
      if (mounted.current) setRunning(false);
    }
  }, []);
  return { run, running };
}
