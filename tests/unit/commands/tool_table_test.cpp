#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "commands/chat_tools.h"

namespace dravik::commands {
namespace {

// The mistakes a new row can make that nothing else would notice: a second row of one name, an
// offered tool that runs as unknown, a card whose target the call can never carry.
TEST(ToolTable, RowsAreConsistent) {
    std::set<std::string_view> names;
    for (const ToolRow& row : tool_table()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Offered exactly when it runs.
        EXPECT_EQ(row.description.empty(), row.handler == nullptr) << row.name;
        if (!row.confirmation || row.description.empty()) continue;
        const auto& key = row.confirmation->argument.key;
        EXPECT_TRUE(std::any_of(row.parameters.begin(), row.parameters.end(),
                                [&](const ToolParameter& p) { return p.name == key; }))
            << row.name << " confirms " << key << ", which it does not take";
        EXPECT_FALSE(row.confirmation->argument.label.empty()) << row.name;
    }
    EXPECT_EQ(find_tool("Sidecar.stop"), nullptr);
    ASSERT_NE(find_tool("sidecar.stop"), nullptr);
    EXPECT_EQ(find_tool("sidecar.stop")->confirmation->argument.key, "sidecar_id");
}

}  // namespace
}  // namespace dravik::commands
