import { useEffect } from "react";
import { Link } from "react-router-dom";
import { useTranslation } from "../i18n";
import { usePageShownMark } from "../lib/hooks";
import "./agents.css";

export const NOT_FOUND_TITLE = "404: This page could not be found.";

/** The page of "/404"; it stands outside the shell and leads back into it. */
export function NotFoundPage() {
  usePageShownMark();
  const { t } = useTranslation();
  useEffect(() => {
    const before = document.title;
    document.title = NOT_FOUND_TITLE;
    return () => {
      document.title = before;
    };
  }, []);
  return (
    <div className="not-found-page" data-testid="not-found">
      <div>
        <h1>404</h1>
        <h2>This page could not be found.</h2>
        <Link className="not-found-back" to="/dashboard" data-testid="not-found-back">
          ← {t.dashboard}
        </Link>
      </div>
    </div>
  );
}
