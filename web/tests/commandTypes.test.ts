// Calls and listeners that must not type-check against the generated command list, each compiled on its own
// with the project's own options; the control call must compile, so that a refusal means the
// list and not a broken fixture.
import path from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { REPLY_KINDS } from "../src/lib/generated/commands";

const root = path.resolve(__dirname, "..");

const cases: [name: string, call: string, expected: RegExp | null][] = [
  ["control", `invokeCommand("switch_cluster", { cluster: "devnet" })`, null],
  ["control without arguments", `invokeCommand("signer_status")`, null],
  ["unknown name", `invokeCommand("signer_unlok", { input: { passphrase: "p" } })`, /"signer_unlok"/],
  ["argument key the command does not read", `invokeCommand("switch_cluster", { clustr: "devnet" })`, /clustr/],
  ["argument of the wrong type", `invokeCommand("switch_cluster", { cluster: 3 })`, /number.*string/],
  ["missing argument", `invokeCommand("agent_get_profile")`, /Expected 2 arguments|arguments/],
  ["record member of the wrong type", `invokeCommand("signer_unlock", { input: { passphrase: "p", timeoutMinutes: "15" } })`, /'string' is not assignable to type 'number'/],
  ["record member missing", `invokeCommand("signer_unlock", { input: { timeoutMinutes: 15 } })`, /passphrase/],
  ["reply read as another type", `invokeCommand("signer_status").then((r) => { if (r.ok) { const n: number = r.value!.status; void n; } })`, /string.*number/],
  ["control listener", `listen("tool_confirmation", (e) => { const id: string = e.payload.toolCallId; void id; })`, null],
  ["unknown event", `listen("chat_stream_events", () => {})`, /"chat_stream_events"/],
  ["payload member the event does not carry", `listen("chat_stream_event", (e) => { void e.payload.text; })`, /'text'/],
  ["payload member read as another type", `listen("download_finished", (e) => { const ok: string = e.payload.ok; void ok; })`, /boolean.*string/],
];

function diagnosticsByCase(): Map<string, string[]> {
  const configPath = path.join(root, "tsconfig.json");
  const config = ts.getParsedCommandLineOfConfigFile(configPath, {}, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => {
      throw new Error(ts.flattenDiagnosticMessageText(d.messageText, "\n"));
    },
  });
  if (!config) throw new Error("tsconfig.json could not be read");
  const files = new Map(
    cases.map(([, call], i) => [
      path.join(root, "tests", `__command_call_${i}__.ts`),
      `import { ${call.startsWith("listen(") ? "listen" : "invokeCommand"} } from "../src/lib/commands";\nexport const call = () => ${call};\n`,
    ]),
  );
  const host = ts.createCompilerHost(config.options);
  const readFile = host.readFile.bind(host);
  const fileExists = host.fileExists.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  host.readFile = (name) => files.get(name) ?? readFile(name);
  host.fileExists = (name) => files.has(name) || fileExists(name);
  host.getSourceFile = (name, language, ...rest) => {
    const text = files.get(name);
    return text === undefined ? getSourceFile(name, language, ...rest) : ts.createSourceFile(name, text, language);
  };
  const program = ts.createProgram([...files.keys()], { ...config.options, noEmit: true }, host);
  const out = new Map<string, string[]>();
  [...files.keys()].forEach((file, i) => {
    const diagnostics = ts.getPreEmitDiagnostics(program, program.getSourceFile(file));
    out.set(cases[i][0], diagnostics.map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n")));
  });
  return out;
}

describe("the generated command list", () => {
  it("refuses a wrong name, argument or reply type and accepts a right call", { timeout: 60_000 }, () => {
    const found = diagnosticsByCase();
    for (const [name, , expected] of cases) {
      const messages = found.get(name) ?? [];
      if (expected === null) expect(messages, name).toEqual([]);
      else expect(messages.join("\n"), name).toMatch(expected);
    }
  });

  it("names the reply kind of every command", () => {
    expect(REPLY_KINDS.signer_status).toBe("envelope");
    expect(REPLY_KINDS.get_config).toBe("bare");
    expect(REPLY_KINDS.chat_list_sessions).toBe("bare");
    expect(Object.values(REPLY_KINDS).filter((k) => k === "envelope")).toHaveLength(44);
  });
});
