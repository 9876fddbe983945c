import { useTranslation } from "../i18n";

/** A route whose page is not part of this version: it says so plainly. */
export function PlaceholderPage({ title }: { title: string }) {
  const { t } = useTranslation();
  return (
    <div className="page placeholder-page" data-testid="placeholder-page">
      <h1>{title}</h1>
      <div className="card">
        <h2>{t.pageNotAvailableTitle}</h2>
        <p className="muted">{t.pageNotAvailableDesc}</p>
      </div>
    </div>
  );
}

export function NotFoundPage() {
  return (
    <div className="page not-found" data-testid="not-found">
      <h1>404: This page could not be found.</h1>
    </div>
  );
}
