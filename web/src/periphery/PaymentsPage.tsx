import { useTranslation } from "../i18n";
import { PageHeader } from "../components/PageHeader";
import { IconCircle } from "./icons";
import "./periphery.css";

export function PaymentsPage() {
  const { t } = useTranslation();
  return (
    <div className="page periphery payments-page" data-testid="payments-page">
      <PageHeader section="payments" title={t.paymentsTitle} />
      <div className="centred">
        <div className="card framed-box">
          <IconCircle size={36} className="muted" />
          <h2>{t.paymentsTitle}</h2>
          <p className="muted">{t.paymentsSubtitle}</p>
          {/* The payments area has no workflow behind it yet: the button says so instead of doing nothing. */}
          <button type="button" className="btn ghost" disabled title={t.actionUnavailable}>{t.startConfig}</button>
          <p className="hint">{t.actionUnavailable}</p>
        </div>
      </div>
    </div>
  );
}
