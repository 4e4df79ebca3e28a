// Whole compilations of faulty scene texts: each fails, and its first
// message names the line and what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "FrameworkAPI/Status.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

std::string Lines(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n';
    return std::to_string(n);
}

std::string InShape(const std::string& fields) { return "OrderedGroup { children [ Shape { " + fields + " } ] }"; }

TEST(SceneMessages, FaultyTextsFailWithTheirFirstMessage) {
    struct Case {
        const char* name;
        std::string scene;
        const char* first;  // the first line of the report
        const char* lines;  // how many lines it has
    };
    const std::string url = "Group {}\nUPDATE OD [ ObjectDescriptor { objectDescriptorID 1 URL_Flag 1\n URLstring \"";
    const Case cases[] = {
        // Nothing but symbols that are no token: the end of the text comes at once, the errors stand.
        {"at sign", "@", "scene.txt:1: Invalid symbol", "1"},
        {"NUL bytes", std::string(100, '\0'), "scene.txt:1: Invalid symbol", "100"},
        {"CJK text", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "scene.txt:1: Invalid symbol", "9"},
        {"symbols after a BOM", "\xef\xbb\xbf\n@", "scene.txt:2: Invalid symbol", "1"},
        // A CR alone ends a line.
        {"CR line ends", "OrderedGroup {\r children [\r\r @ ] }", "scene.txt:4: Invalid symbol", "1"},
        // Numbers: exactly one value each, and a float field holds only floats.
        {"huge exponent", InShape("geometry Rectangle { size 10e9223372036854775807 1 }"), "scene.txt:1: Number expected", "1"},
        {"tiny number with text", InShape("geometry Rectangle { size 1e-999junk 1 }"), "scene.txt:1: Number expected", "1"},
        {"two signs", InShape("geometry Rectangle { size +-0.5 1 }"), "scene.txt:1: Number expected", "1"},
        {"beyond float size", InShape("geometry Rectangle { size 1e39 1 }"), "scene.txt:1: Number out of range", "1"},
        {"beyond float transparency", InShape("appearance Appearance { material Material2D { transparency 1e300 } }"),
         "scene.txt:1: Number out of range", "1"},
        // A descriptor string whose count byte cannot hold its length.
        {"long OD URL", url + std::string(256, 'u') + "\" } ]", "scene.txt:3: String longer than 255 bytes in URLstring", "1"},
    };
    for (const Case& c : cases) {
        const CompiledScene result = CompileScene(c.scene);
        EXPECT_TRUE(Failed(result.status)) << c.name;
        const std::string first = result.errors.substr(0, result.errors.find('\n'));
        EXPECT_EQ(first.substr(first.rfind('/') + 1), c.first) << c.name;
        EXPECT_EQ(Lines(result.errors), c.lines) << c.name << "\n" << result.errors;
    }
    // The longest URL the count byte holds is coded.
    const CompiledScene longest = CompileScene(url + std::string(255, 'u') + "\" } ]");
    EXPECT_EQ(longest.status, status::kOk) << longest.errors;
}

TEST(SceneMessages, AByteOrderMarkOpeningTheFileIsSkipped) {
    const std::string scene = "OrderedGroup { children [ WorldInfo { title \"t\" } ] }";
    const CompiledScene plain = CompileScene(scene);
    const CompiledScene marked = CompileScene("\xef\xbb\xbf" + scene);
    ASSERT_EQ(plain.status, status::kOk) << plain.errors;
    ASSERT_EQ(marked.status, status::kOk) << marked.errors;
    ASSERT_EQ(marked.bifs.size(), 1u);
    EXPECT_EQ(marked.bifs[0].bytes, plain.bifs[0].bytes);
}

}  // namespace
