// The files a scene names are read only from the scene's own folder, and
// only when they are regular files: links that lead out of the folder and
// FIFOs (which would block the compiler forever) are refused with a message,
// whether they stand for an include, a pixel source, a side file or the
// scene itself.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "FrontTestSupport.h"
#include "bifs/BifsStreamEncoder.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

namespace fs = std::filesystem;

// The title goes in without quotes, so the caller decides what it is: "<pw>" with its angle
// brackets becomes an include of the file pw.
std::string WithTitle(const std::string& title) { return "OrderedGroup { children [ WorldInfo { title " + title + " } ] }"; }

// The source name stands bare after the image numbers; it is the caller's job to pass a name and
// not a pixel value.
std::string WithPixels(const std::string& source) {
    return "OrderedGroup { children [ Shape { appearance Appearance { texture PixelTexture { image 1 1 1 " + source +
           " } } } ] }";
}

// The word after PREDICTIVE is what names the side file: keys in this text goes with keys.prd in
// the cases below.
constexpr char kPredictiveKeys[] = "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52 0.49] } ] }";

// One way of naming a file that must be refused. The link text is stored as written and resolved
// from the folder of the link, scenes/, so "../secret" is the file secret at the top of the
// temporary folder, and ".." makes up/secret reach that same file.
struct NamedFileCase {
    const char* name;
    std::string scene;
    const char* file;     // made beside the scene:
    const char* target;   // a link to this, or a FIFO when null
    const char* message;  // the first report, after "scene.txt:1: "
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const NamedFileCase& c, std::ostream* os) { *os << c.name; }

class NamedFilesRefused : public testing::TestWithParam<NamedFileCase> {};

TEST_P(NamedFilesRefused, WithTheirName) {
    const NamedFileCase& c = GetParam();
    TempFolder folder;
    // The targets lie one level above the scene and really exist, so a refusal comes from where
    // they are and not from a dangling link.
    folder.Write("secret", "password");
    folder.Write("secret.prd", "");
    const fs::path scene = folder.Write("scenes/scene.txt", c.scene);
    const fs::path named = folder.Path() / "scenes" / c.file;
    // A null target selects the FIFO branch. Nothing here opens the FIFO for writing, so a plain
    // blocking open for reading would hang the test instead of failing it.
    if (c.target) fs::create_symlink(c.target, named);
    else ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
    // The predictive flag is passed for every case, though only the side-file scenes have
    // PREDICTIVE keys.
    const CompiledScene result = CompileSceneFile(scene.string(), BifsStreamEncoder::kPredictive);
    EXPECT_TRUE(Failed(result.status));
    EXPECT_TRUE(result.bifs.empty());
    // The reports are one string with a line for each, and only the first is compared; later lines
    // may follow from the same refusal.
    const std::string first = result.errors.substr(0, result.errors.find('\n'));
    EXPECT_EQ(first, scene.string() + ":1: " + c.message) << result.errors;
    // The text of the linked file must not show up in a message either, for example quoted as an
    // unexpected token.
    EXPECT_EQ(result.errors.find("password"), std::string::npos);
}

// The name of each case becomes part of the test name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, NamedFilesRefused,
    testing::Values(
        NamedFileCase{"IncludeLinkOut", WithTitle("<pw>"), "pw", "../secret", "File outside the scene folder refused: pw"},
        NamedFileCase{"IncludeThroughLinkedFolder", WithTitle("<up/secret>"), "up", "..",
                      "File outside the scene folder refused: up/secret"},
        NamedFileCase{"IncludeOfTheEnvironment", WithTitle("<env>"), "env", "/proc/self/environ",
                      "File outside the scene folder refused: env"},
        NamedFileCase{"IncludeFifo", WithTitle("<fifo>"), "fifo", nullptr, "Source is not a regular file: fifo"},
        NamedFileCase{"PixelSourceLinkOut", WithPixels("px"), "px", "../secret",
                      "File outside the scene folder refused: px"},
        NamedFileCase{"PixelSourceThroughLinkedFolder", WithPixels("up/secret"), "up", "..",
                      "File outside the scene folder refused: up/secret"},
        NamedFileCase{"PixelSourceFifo", WithPixels("fifo"), "fifo", nullptr, "Source is not a regular file: fifo"},
        NamedFileCase{"SideFileLinkOut", kPredictiveKeys, "keys.prd", "../secret.prd",
                      "File outside the scene folder refused: keys.prd"},
        NamedFileCase{"SideFileFifo", kPredictiveKeys, "keys.prd", nullptr,
                      "Source is not a regular file: keys.prd"}),
    [](const testing::TestParamInfo<NamedFileCase>& info) { return std::string(info.param.name); });

TEST(SceneFile, AFifoAsTheSceneIsRefusedAtOnce) {
    TempFolder folder;
    const fs::path fifo = folder.Path() / "scene.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const CompiledScene result = CompileSceneFile(fifo.string());
    // A FIFO and a missing file are told apart by status as well as by text: kBadArgument here,
    // kFileNotOpen for the name that does not exist.
    EXPECT_EQ(result.status, status::kBadArgument);
    EXPECT_EQ(result.errors, "cannot open " + fifo.string() + ": not a regular file\n");
    const CompiledScene missing = CompileSceneFile((folder.Path() / "missing.txt").string());
    EXPECT_EQ(missing.status, status::kFileNotOpen);
    EXPECT_EQ(missing.errors, "cannot open " + (folder.Path() / "missing.txt").string() + ": No such file or directory\n");
}

// The counterpart of the refusals: a link is followed when its target stays in the scene folder.
// The two scenes differ only in the include name, one going through the link and one straight to
// title.txt, so their coded bytes must be equal.
TEST(SceneFile, LinksInsideTheFolderAreRead) {
    TempFolder folder;
    folder.Write("scenes/title.txt", "inside");
    const fs::path scene = folder.Write("scenes/scene.txt", WithTitle("<same>"));
    const fs::path plain = folder.Write("scenes/plain.txt", WithTitle("<title.txt>"));
    fs::create_symlink("title.txt", folder.Path() / "scenes/same");
    const CompiledScene linked = CompileSceneFile(scene.string());
    const CompiledScene direct = CompileSceneFile(plain.string());
    ASSERT_EQ(linked.status, status::kOk) << linked.errors;
    ASSERT_EQ(direct.status, status::kOk) << direct.errors;
    ASSERT_EQ(linked.bifs.size(), 1u);
    ASSERT_EQ(direct.bifs.size(), 1u);
    EXPECT_EQ(linked.bifs[0].bytes, direct.bifs[0].bytes);
}

}  // namespace
