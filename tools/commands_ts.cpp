// Writes the pages' typed command list (web/src/lib/generated/commands.ts) from the command
// table's rows and the records' field lists, so that the pages' type check refuses a call with a
// name, an argument key or an argument type that the back end does not read.
//
//   dravik_commands_ts <file>           writes the list to <file>
//   dravik_commands_ts --check <file>   fails when <file> differs from the list

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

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
    if (!types.error().empty()) throw std::runtime_error(types.error());

    std::ostringstream out;
    out << "// The back end's commands as the pages may call them: each name with its argument keys and\n"
           "// types, the type of its reply's data and whether that data comes bare or in the envelope\n"
           "// {reqId, data, elapsedMs}. Written by tools/commands_ts.cpp from the command table and the\n"
           "// records' field lists; do not edit: `cmake --build build --target pages_command_list`.\n\n";
    for (const auto& [name, text] : types.interfaces()) out << text << "\n\n";
    out << "export interface Commands {\n" << commands.str() << "}\n\n";
    out << "export type CommandName = keyof Commands;\n\n";
    out << "export const REPLY_KINDS: { readonly [N in CommandName]: Commands[N][\"kind\"] } = {\n"
        << kinds.str() << "};\n";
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
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::cerr << "usage: dravik_commands_ts [--check] <file>\n";
        return 2;
    }
    std::string list;
    try {
        list = command_list();
    } catch (const std::exception& e) {
        std::cerr << "dravik_commands_ts: " << e.what() << "\n";
        return 1;
    }
    const char* path = argv[argc - 1];
    if (check) {
        if (read_file(path) == list) return 0;
        std::cerr << path << " is not the list the command table gives; "
                  << "run `cmake --build <build> --target pages_command_list` and commit it\n";
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << list;
    return out.good() ? 0 : 1;
}
