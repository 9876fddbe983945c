// Writes the pages' typed command list (web/src/lib/generated/commands.ts) from the command
// table's rows and the records' field lists, so that the pages' type check refuses a call with a
// name, an argument key or an argument type that the back end does not read, and a listener of an
// event by a name or a payload member that the back end does not send; with --tools, the
// pages' list of the assistant's tools (web/src/lib/generated/tools.ts) from the tool table.
//
//   dravik_commands_ts [--tools] <file>           writes the list to <file>
//   dravik_commands_ts --check [--tools] <file>   fails when <file> differs from the list

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/chat_tools.h"
#include "commands/table.h"
#include "ipc/command.h"

namespace {

using dravik::ipc::CommandRow;
using dravik::ipc::ReplyKind;

std::string kind_name(ReplyKind kind) {
    return kind == ReplyKind::Envelope ? "envelope" : "bare";
}

std::string command_list() {
    dravik::json::TypeScript types;
    std::ostringstream commands;
    std::ostringstream kinds;
    for (const CommandRow& row : dravik::commands::command_table()) {
        const auto shape = row.shape(types);
        std::string args;
        for (const auto& [key, type] : shape.args) args += (args.empty() ? "" : "; ") + key + ": " + type;
        commands << "  " << row.name << ": {\n"
                 << "    args: " << (args.empty() ? "Record<string, never>" : "{ " + args + " }") << ";\n"
                 << "    reply: " << shape.reply << ";\n"
                 << "    kind: \"" << kind_name(row.reply) << "\";\n"
                 << "  };\n";
        kinds << "  " << row.name << ": \"" << kind_name(row.reply) << "\",\n";
    }
    std::ostringstream events;
    for (const dravik::ipc::EventRow& row : dravik::commands::event_table())
        events << "  " << row.name << ": " << row.payload(types) << ";\n";
    if (!types.error().empty()) throw std::runtime_error(types.error());

    std::ostringstream out;
    out << "// The back end's commands as the pages may call them: each name with its argument keys and\n"
           "// types, the type of its reply's data and whether that data comes bare or in the envelope\n"
           "// {reqId, data, elapsedMs}; and the events the pages may listen to, each name with its\n"
           "// payload. Written by tools/commands_ts.cpp from the command and event tables and the\n"
           "// records' field lists; do not edit: `cmake --build build --target pages_command_list`.\n\n";
    for (const auto& [name, text] : types.interfaces()) out << text << "\n\n";
    out << "export interface Commands {\n" << commands.str() << "}\n\n";
    out << "export type CommandName = keyof Commands;\n\n";
    out << "export const REPLY_KINDS: { readonly [N in CommandName]: Commands[N][\"kind\"] } = {\n"
        << kinds.str() << "};\n\n";
    out << "export interface Events {\n" << events.str() << "}\n\n";
    out << "export type EventName = keyof Events;\n";
    return out.str();
}

// A JSON string is a TypeScript string literal.
std::string ts_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

std::string tool_list() {
    using dravik::commands::ToolRow;
    std::ostringstream tools;
    std::vector<const ToolRow*> listed;
    for (const ToolRow& row : dravik::commands::tool_table()) {
        tools << "  " << ts_text(row.name) << ": { dangerous: " << (row.dangerous() ? "true" : "false");
        if (row.confirmation) {
            const auto& argument = row.confirmation->argument;
            tools << ", target: { key: " << ts_text(argument.key) << ", label: " << ts_text(argument.label)
                  << " }";
            listed.push_back(&row);
        }
        tools << " },\n";
    }
    std::stable_sort(listed.begin(), listed.end(), [](const ToolRow* a, const ToolRow* b) {
        return a->confirmation->listed < b->confirmation->listed;
    });
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i]->confirmation->listed != static_cast<int>(i + 1))
            throw std::runtime_error("the dangerous tools' places in the list are not 1 to " +
                                     std::to_string(listed.size()) + " once each (at " +
                                     std::string(listed[i]->name) + ")");
    std::ostringstream dangerous;
    for (const ToolRow* row : listed) dangerous << "  " << ts_text(row->name) << ",\n";

    std::ostringstream out;
    out << "// The assistant's tools as the pages know them: whether a call waits for the user's yes, and\n"
           "// the argument its confirmation names. Written by tools/commands_ts.cpp from the tool table;\n"
           "// do not edit: `cmake --build build --target pages_command_list`.\n\n";
    out << "export interface ToolTarget {\n  readonly key: string;\n  readonly label: string;\n}\n\n";
    out << "export interface ToolEntry {\n  readonly dangerous: boolean;\n  readonly target?: "
           "ToolTarget;\n}\n\n";
    out << "/** How long the assistant waits for the user's answer to a dangerous call. */\n"
        << "export const CONFIRMATION_SECONDS = " << dravik::commands::kConfirmationWindow.count() << ";\n\n";
    out << "export const TOOLS = {\n" << tools.str() << "} as const satisfies Record<string, ToolEntry>;\n\n";
    out << "export type ToolName = keyof typeof TOOLS;\n\n";
    out << "/** The tools that ask first, in the order the chat settings list them. */\n"
        << "export const DANGEROUS_TOOLS: readonly ToolName[] = [\n"
        << dangerous.str() << "];\n";
    return out.str();
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    bool tools = false;
    int at = 1;
    for (; at < argc - 1; ++at) {
        const std::string_view flag(argv[at]);
        if (flag == "--check")
            check = true;
        else if (flag == "--tools")
            tools = true;
        else
            break;
    }
    if (at != argc - 1) {
        std::cerr << "usage: dravik_commands_ts [--check] [--tools] <file>\n";
        return 2;
    }
    std::string list;
    try {
        list = tools ? tool_list() : command_list();
    } catch (const std::exception& e) {
        std::cerr << "dravik_commands_ts: " << e.what() << "\n";
        return 1;
    }
    const char* path = argv[argc - 1];
    if (check) {
        if (read_file(path) == list) return 0;
        std::cerr << path << " is not the list the " << (tools ? "tool" : "command") << " table gives; "
                  << "run `cmake --build <build> --target pages_command_list` and commit it\n";
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << list;
    return out.good() ? 0 : 1;
}
