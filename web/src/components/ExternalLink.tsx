import type { MouseEvent, ReactNode } from "react";
import { openExternal } from "../lib/commands";
import { toast } from "../lib/toast";
import { fill, readStoredLanguage, translatorOf } from "../i18n";

/** Opens outside the application, through the shell's opener; a failure is shown with its reason. */
export function openOutside(url: string) {
  void openExternal(url).then((r) => {
    if (r.ok) return;
    console.warn("[ExternalLink] opener refused:", url, r.error.message);
    toast.error(fill(translatorOf(readStoredLanguage()).linkOpenFailed, { reason: r.error.message || url }));
  });
}

export function ExternalLink({ href, className, title, children }: { href: string; className?: string; title?: string; children: ReactNode }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    // The shell's own link handler may have taken this click already.
    if (e.nativeEvent.defaultPrevented) return;
    e.preventDefault();
    openOutside(href);
  };
  return (
    <a href={href} target="_blank" rel="noreferrer noopener" className={className} title={title} onClick={onClick}>
      {children}
    </a>
  );
}
