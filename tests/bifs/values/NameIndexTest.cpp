// The hashed name tables: the first entry of a name stays, the case-blind
// form folds ASCII letters only, and many names keep their values through
// the table's growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bifs/NameIndex.h"

namespace {

TEST(NameMap, FirstEntryStaysAndCaseFoldsAsciiOnly) {
    NameMap<std::int32_t, NameCase::Ignore> blind;
    EXPECT_TRUE(blind.Emplace("Transform2D", 1).second);
    EXPECT_FALSE(blind.Emplace("TRANSFORM2d", 2).second);
    EXPECT_TRUE(blind.Emplace("caf\xc3\xa9", 3).second);
    EXPECT_TRUE(blind.Emplace("", 4).second);
    EXPECT_TRUE(blind.Emplace("[", 5).second);
    const struct { const char* name; std::int32_t value; } cases[] = {
        {"transform2d", 1}, {"Transform2D", 1}, {"Transform2", -1}, {"Transform2D ", -1},
        {"CAF\xc3\xa9", 3}, {"CAF\xc3\x89", -1},  // bytes above 0x7F are never folded
        {"", 4}, {"[", 5}, {"{", -1},            // '[' and '{' differ in bit 5 only, like 'a' and 'A'
    };
    for (const auto& c : cases) EXPECT_EQ(FindName(blind, c.name, std::int32_t{-1}), c.value) << c.name;

    NameMap<std::int32_t, NameCase::Exact> exact;
    exact.Emplace("T1", 1);
    EXPECT_EQ(FindName(exact, "T1", std::int32_t{-1}), 1);
    EXPECT_EQ(FindName(exact, "t1", std::int32_t{-1}), -1);
    exact.Emplace(std::string_view("a\0b", 3), 7);  // names may hold zero bytes
    EXPECT_EQ(FindName(exact, std::string_view("a\0b", 3), std::int32_t{-1}), 7);
    EXPECT_EQ(FindName(exact, std::string_view("a\0c", 3), std::int32_t{-1}), -1);
}

TEST(NameMap, ManyNamesThroughGrowthAndClear) {
    NameMap<std::int32_t, NameCase::Exact> map;
    constexpr std::int32_t kNames = 100'000;
    for (std::int32_t i = 0; i < kNames; ++i) ASSERT_TRUE(map.Emplace("id_" + std::to_string(i), i).second);
    EXPECT_EQ(map.Size(), static_cast<std::size_t>(kNames));
    for (std::int32_t i = 0; i < kNames; i += 997) EXPECT_EQ(FindName(map, "id_" + std::to_string(i), -1), i);
    EXPECT_EQ(FindName(map, "id_" + std::to_string(kNames), -1), -1);
    map["id_5"] = 55;
    EXPECT_EQ(FindName(map, "id_5", -1), 55);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(FindName(map, "id_5", -1), -1);
    EXPECT_TRUE(map.Emplace("id_5", 5).second);
}

}  // namespace
