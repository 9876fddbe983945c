#include "http/mapped_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace dravik::http {
namespace {

TEST(MappedText, HoldsUpToItsRoomAndNoMore) {
    auto room = MappedText::reserve(10);
    ASSERT_TRUE(room.is_ok()) << room.error().to_string();
    MappedText text = room.release_value();
    EXPECT_EQ(text.view(), "");
    EXPECT_TRUE(text.append("hello"));
    EXPECT_TRUE(text.append(""));
    EXPECT_FALSE(text.append("world!"));  // one byte too many: nothing written
    EXPECT_EQ(text.view(), "hello");
    EXPECT_TRUE(text.append("world"));
    EXPECT_EQ(text.view(), "helloworld");

    MappedText moved = std::move(text);
    EXPECT_EQ(moved.view(), "helloworld");
    EXPECT_EQ(text.size(), 0u);
    EXPECT_FALSE(text.append("x"));  // a moved-from text has no room
    moved.release();
    EXPECT_EQ(moved.view(), "");

    // A room of nothing is still a room: an empty reply.
    auto empty = MappedText::reserve(0);
    ASSERT_TRUE(empty.is_ok());
    EXPECT_TRUE(empty.value().append(""));
    EXPECT_FALSE(empty.value().append("x"));
}

}  // namespace
}  // namespace dravik::http
