import { useEffect } from "react";
import { usePageShownMark } from "../lib/hooks";
import "./agents.css";

export const NOT_FOUND_TITLE = "404: This page could not be found.";

/** The page of every path the router does not know; it stands outside the shell. */
export function NotFoundPage() {
  usePageShownMark();
  useEffect(() => {
    document.title = NOT_FOUND_TITLE;
  }, []);
  return (
    <div className="not-found-page" data-testid="not-found">
      <div>
        <h1>404</h1>
        <h2>This page could not be found.</h2>
      </div>
    </div>
  );
}
