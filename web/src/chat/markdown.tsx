// The assistant's answers in a small markdown subset, built as React elements: the text of an
// answer comes from outside and is never handed to the page as HTML.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { copyText } from "../components/clipboard";

type Block =
  | { kind: "heading"; level: 1 | 2 | 3; text: string }
  | { kind: "code"; language: string; code: string }
  | { kind: "list"; items: string[] }
  | { kind: "paragraph"; text: string };

const FENCE = "```";
const BULLET = /^ *[-*] /;

export function parseBlocks(content: string): Block[] {
  const lines = content.split("\n");
  const blocks: Block[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith(FENCE)) {
      const language = line.slice(FENCE.length).trim() || "text";
      const body: string[] = [];
      for (i++; i < lines.length && !lines[i].startsWith(FENCE); i++) body.push(lines[i]);
      blocks.push({ kind: "code", language, code: body.join("\n").trim() });
      continue;
    }
    const heading = /^(#{1,3}) /.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length as 1 | 2 | 3, text: line.slice(heading[0].length) });
      continue;
    }
    if (BULLET.test(line)) {
      const items: string[] = [];
      for (; i < lines.length && BULLET.test(lines[i]); i++) items.push(lines[i].replace(BULLET, ""));
      i--;
      blocks.push({ kind: "list", items });
      continue;
    }
    if (line.trim() !== "") blocks.push({ kind: "paragraph", text: line });
  }
  return blocks;
}

/** Text with `inline code` spans; an unmatched backtick stays as it is. */
function inline(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  const re = /`([^`]+)`/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(<code key={m.index} className="md-inline-code">{m[1]}</code>);
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

const COPIED_MS = 2000;

function CodeBlock({ language, code }: { language: string; code: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    if (!(await copyText(code))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div className="md-code" data-testid="md-code">
      <div className="md-code-head">
        <span className="md-code-lang">{language}</span>
        <button type="button" className="md-code-copy" onClick={copy}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}

export function Markdown({ content, caret }: { content: string; caret: boolean }) {
  const blocks = parseBlocks(content);
  const lastIsParagraph = blocks.length > 0 && blocks[blocks.length - 1].kind === "paragraph";
  return (
    <div className="md">
      {blocks.map((b, i) => {
        switch (b.kind) {
          case "heading": {
            const H = `h${b.level + 2}` as "h3" | "h4" | "h5";
            return <H key={i} className={`md-h md-h${b.level}`}>{inline(b.text)}</H>;
          }
          case "code":
            return <CodeBlock key={i} language={b.language} code={b.code} />;
          case "list":
            return (
              <ul key={i} className="md-list">
                {b.items.map((item, j) => (
                  <li key={j}>{inline(item)}</li>
                ))}
              </ul>
            );
          case "paragraph":
            return (
              <p key={i} className="md-p">
                {inline(b.text)}
                {caret && lastIsParagraph && i === blocks.length - 1 && <span className="md-caret" data-testid="caret" />}
              </p>
            );
        }
      })}
    </div>
  );
}
