import { useState, type FormEvent } from "react";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "../i18n";
import { CommandFailure, snsCalls } from "../lib/commands";
import { EXPLORER_BASE } from "../lib/endpoints";
import { ExternalLink } from "../components/ExternalLink";
import { IconCheck, IconExternal, IconGlobe } from "../components/Icons";
import { NoBackendNote, isMissingCommand } from "./common";
import { IconArrowRight, IconCross, IconSearch } from "./icons";
import "./periphery.css";

interface Resolution {
  domain: string;
  registered: boolean;
  pubkey: string;
}

interface ReverseLookup {
  pubkey: string;
  domains: string[];
}

/** A field whose request is made by its button or Enter and withdrawn by any edit. */
function useRequestedField(minLength: number) {
  const [text, setText] = useState("");
  const [requested, setRequested] = useState<string | null>(null);
  return {
    text,
    requested,
    edit: (value: string) => {
      setText(value);
      setRequested(null);
    },
    submit: (e?: FormEvent) => {
      e?.preventDefault();
      if (text.trim().length > minLength) setRequested(text.trim());
    },
  };
}

type RequestedField = ReturnType<typeof useRequestedField>;

function SearchForm(props: { field: RequestedField; busy: boolean; label: string; placeholder: string; testId: string; buttonTestId: string; mono?: boolean }) {
  const { field, busy, label } = props;
  return (
    <form className="input-with-button" onSubmit={field.submit}>
      <input className={props.mono ? "mono" : undefined} value={field.text} onChange={(e) => field.edit(e.target.value)} placeholder={props.placeholder} aria-label={label} data-testid={props.testId} />
      <button type="submit" className="btn" disabled={busy} aria-label={label} data-testid={props.buttonTestId}>
        {busy ? <span className="spinner tiny-spinner" /> : <IconSearch size={16} />}
      </button>
    </form>
  );
}

const missingOf = (error: unknown) => error instanceof CommandFailure && isMissingCommand(error.error);

export function SnsPage() {
  const { t } = useTranslation();
  const domain = useRequestedField(2);
  const reverse = useRequestedField(30);
  const resolution = useQuery({
    queryKey: ["sns", "resolve", domain.requested],
    queryFn: async () => ((await snsCalls.resolve({ domain: domain.requested })) ?? null) as Resolution | null,
    enabled: domain.requested !== null,
  });
  const lookup = useQuery({
    queryKey: ["sns", "lookup", reverse.requested],
    queryFn: async () => ((await snsCalls.lookup({ pubkey: reverse.requested })) ?? null) as ReverseLookup | null,
    enabled: reverse.requested !== null,
  });
  const res = domain.requested !== null ? resolution.data : null;
  const rev = reverse.requested !== null ? lookup.data : null;

  return (
    <div className="page periphery sns-page" data-testid="sns-page">
      <div className="heading-band">
        <h1><IconGlobe size={20} /> {t.snsDomainsTitle}</h1>
        <p className="muted">{t.snsSubtitle}</p>
      </div>
      <NoBackendNote show={missingOf(resolution.error) || missingOf(lookup.error)} />

      <div className="card">
        <h2>{t.resolveDomain}</h2>
        <SearchForm field={domain} busy={resolution.isFetching} label={t.resolveDomain} placeholder={t.domainInputPlaceholder} testId="sns-domain" buttonTestId="sns-resolve" />
        {res && (
          <div className="sns-result" data-testid="sns-resolution">
            <div><IconArrowRight size={14} /> {res.domain}</div>
            {res.registered ? (
              <>
                <div className="green"><IconCheck size={14} /> {t.registered}</div>
                <div className="mono small">
                  {t.owner} {res.pubkey}{" "}
                  <ExternalLink href={`${EXPLORER_BASE}/address/${encodeURIComponent(res.pubkey)}?cluster=devnet`}><IconExternal size={12} /></ExternalLink>
                </div>
              </>
            ) : (
              <div className="muted"><IconCross size={14} /> {t.notRegistered}</div>
            )}
          </div>
        )}
      </div>

      <div className="card">
        <h2>{t.reverseLookupTitle}</h2>
        <SearchForm field={reverse} busy={lookup.isFetching} label={t.reverseLookupTitle} placeholder={t.pubkeyInputPlaceholder} testId="sns-pubkey" buttonTestId="sns-lookup" mono />
        {rev && (
          <div className="sns-result" data-testid="sns-reverse">
            <div className="mono small">{t.pubkeyLabel} {rev.pubkey}</div>
            {(rev.domains ?? []).length > 0 ? (
              <>
                <div>{t.domainsLabel}</div>
                {rev.domains.map((d) => <div key={d} className="green"><IconCheck size={14} /> {d}</div>)}
              </>
            ) : (
              <div className="muted"><IconCross size={14} /> {t.noDomainFound}</div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
