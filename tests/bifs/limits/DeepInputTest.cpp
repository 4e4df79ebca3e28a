// Deeply nested scene texts: every kind of nesting the parsers recurse on is
// refused at its limit with a message, 100,000 levels deep, long before the
// stack of any build runs out; the deepest allowed nesting still compiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FrameworkAPI/Status.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

constexpr int kDeep = 100'000;

std::string Repeat(const std::string& text, int n) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// Transform2D nodes nested n deep in children fields, under the top node.
std::string NestedNodes(int n) {
    return "OrderedGroup { children [ " + Repeat("Transform2D { children [ ", n) + Repeat("] } ", n) + "] }";
}

// PROTO declarations nested n deep in PROTO bodies, each of its own name.
std::string NestedProtos(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "PROTO P" + std::to_string(i) + " [ ] { ";
    return text + "Group { }" + Repeat(" }", n) + " Group { }";
}

// A Script whose function body is program.
std::string ScriptProgram(const std::string& program) {
    return "OrderedGroup { children [ DEF S Script { eventIn SFFloat go url \"javascript: function go(v) { " + program +
           " }\" } ] }";
}

class DeepInputRefused : public testing::TestWithParam<RefusedScene> {};

TEST_P(DeepInputRefused, AtTheNestingLimit) {
    const RefusedScene& c = GetParam();
    const CompiledScene scene = CompileScene(c.text);
    EXPECT_TRUE(Failed(scene.status));
    EXPECT_TRUE(scene.bifs.empty());
    // The limit is the one report: nothing before it went wrong.
    const std::size_t at = scene.errors.find(c.message);
    EXPECT_NE(at, std::string::npos) << scene.errors.substr(0, 500);
    EXPECT_EQ(scene.errors.find('\n'), scene.errors.size() - 1) << scene.errors.substr(0, 500);
}

TEST(DeepInput, TheDeepestAllowedNodeNestingCompiles) {
    // The top node is the first level.
    const CompiledScene deepest = CompileScene(NestedNodes(255));
    EXPECT_EQ(deepest.status, status::kOk) << deepest.errors;
    EXPECT_EQ(deepest.bifs.size(), 1u);
    const CompiledScene beyond = CompileScene(NestedNodes(256));
    EXPECT_TRUE(Failed(beyond.status));
    EXPECT_NE(beyond.errors.find("scene.txt:1: Scene nested deeper than 256 levels"), std::string::npos) << beyond.errors;
}

TEST(DeepInput, DeepDescriptorTextEndsAtTheNestingLimit) {
    // Object descriptors where ES descriptors go, 40,000 deep: each is read and
    // dropped ("Unexpected class") until the 257th level ends the compilation:
    // that report comes after the count of those that are not kept.
    const CompiledScene scene = CompileScene("Group {}\nUPDATE OD [ " + Repeat("ObjectDescriptor { esDescr [ ", 40'000));
    EXPECT_TRUE(Failed(scene.status));
    EXPECT_NE(scene.errors.find("scene.txt:2: Unexpected class\n"), std::string::npos) << scene.errors.substr(0, 500);
    const std::string end = "\n155 more errors\n" + scene.errors.substr(0, scene.errors.find("scene.txt")) +
                            "scene.txt:2: Scene nested deeper than 256 levels\n";
    EXPECT_EQ(scene.errors.substr(scene.errors.size() - std::min(end.size(), scene.errors.size())), end);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DeepInputRefused,
    testing::Values(
        RefusedScene{"NodesInChildren", NestedNodes(kDeep), "scene.txt:1: Scene nested deeper than 256 levels"},
        // Through single-node fields as well: a texture whose children hold a shape.
        RefusedScene{"NodesInNodeFields",
                 "OrderedGroup { children [ " +
                     Repeat("Shape { appearance Appearance { texture CompositeTexture2D { children [ ", kDeep / 4) +
                     Repeat("] } } } ", kDeep / 4) + "] }",
                 "scene.txt:1: Scene nested deeper than 256 levels"},
        RefusedScene{"ProtosInProtos", NestedProtos(kDeep), "scene.txt:1: Scene nested deeper than 256 levels"},
        RefusedScene{"CommandBuffers",
                 "OrderedGroup { children [ DEF C Conditional { buffer { " +
                     Repeat("REPLACE C.buffer BY { ", kDeep) + Repeat("} ", kDeep) + "} } ] }",
                 "scene.txt:1: Scene nested deeper than 256 levels"},
        RefusedScene{"ScriptExpressions", ScriptProgram("x = " + Repeat("(", kDeep) + "1" + Repeat(")", kDeep) + ";"),
                 "nesting deeper than 256"},
        RefusedScene{"ScriptBlocks", ScriptProgram(Repeat("if (v) { ", kDeep) + "v = 1;" + Repeat(" }", kDeep)), "nesting deeper than 256"}),
    [](const testing::TestParamInfo<RefusedScene>& info) { return std::string(info.param.name); });

}  // namespace
