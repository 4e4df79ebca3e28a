/*
 * Checks how scene files and the files they include are opened, read and refused, using real
 * files, links and FIFOs in temporary folders. The first tests drive the factory and the file
 * stream directly, counting open descriptors to find leaks. The Includes fixture then sends a
 * scene through the factory into the shared lexer and compares tokens and error texts. The last
 * test replaces the factory with one whose streams give no bytes, to show that lexing still comes
 * to an end.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FrontTestSupport.h"

namespace {

// Counts the entries of Linux's /proc/self/fd. The folder being listed holds a descriptor of its
// own, which is counted in every call alike, so compare two results rather than trust one number.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// One factory serves all the cases, so the failure text must be replaced on each call: the cases
// that succeed after the FIFO expect it to be empty again.
TEST(StreamFactory, OpensFilesAndReportsFailures) {
    TempFolder folder;
    const auto file = folder.Write("a.txt", "line one\nline two\n");
    const std::string fifo = (folder.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("a.txt", folder.Path() / "link");
    RefPtr<StreamFactory> factory = MakeRef<StreamFactory>();

    struct Case {
        const char* name;
        Status status;
        const char* reason;  // LastFailureText
    };
    const std::string path = file.string();
    const std::string link = (folder.Path() / "link").string();
    const std::string missing = (folder.Path() / "missing.txt").string();
    const Case cases[] = {
        {nullptr, status::kNoFileName, ""},
        {"", status::kNoFileName, ""},
        {missing.c_str(), status::kFileNotOpen, "No such file or directory"},
        {folder.Path().c_str(), status::kBadArgument, "not a regular file"},  // a folder is no file
        {fifo.c_str(), status::kBadArgument, "not a regular file"},           // at once: no writer is waited for
        {path.c_str(), status::kOk, ""},
        {link.c_str(), status::kOk, ""},  // outside an include's folder rule, links are followed
    };
    for (const Case& c : cases) {
        // A non-null junk value shows that OpenInput itself clears the pointer on failure;
        // starting from null, the check below would pass even if it were left untouched.
        InputStream* in = reinterpret_cast<InputStream*>(1);
        const std::int64_t live = FileInputStream::LiveCount();
        const std::size_t descriptors = OpenDescriptors();
        EXPECT_EQ(factory->OpenInput(in, c.name), c.status) << (c.name ? c.name : "null");
        EXPECT_EQ(factory->LastFailureText(), c.reason) << (c.name ? c.name : "null");
        // An opened stream rightly holds a descriptor and a live object, so the counts are
        // compared for failures alone.
        if (Failed(c.status)) {
            EXPECT_EQ(FileInputStream::LiveCount(), live) << "no stream object remains";
            EXPECT_EQ(OpenDescriptors(), descriptors) << "no file stays open";
        }
        EXPECT_EQ(in != nullptr, c.status == status::kOk);
        if (!in) continue;
        // OpenInput hands over one reference, which the Release at the end of the loop gives back.
        EXPECT_EQ(in->RefCount(), 1);
        char line[64];
        EXPECT_EQ(in->ReadString(line, sizeof line), status::kOk);
        EXPECT_STREQ(line, "line one\n");
        EXPECT_FALSE(in->IsEOF());
        // ReadBytes must carry on where ReadString stopped. Asked for 64 bytes, it gives the 9 of
        // the second line, after which the end is reported.
        char bytes[64] = {};
        std::int32_t got = 0;
        EXPECT_EQ(in->ReadBytes(bytes, sizeof bytes, &got), status::kOk);
        EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "line two\n");
        EXPECT_TRUE(in->IsEOF());
        // Failure statuses are negative. The count must drop back from 9 to 0, so a caller that
        // looks at the count alone sees no stale bytes.
        EXPECT_LT(in->ReadBytes(bytes, sizeof bytes, &got), 0);
        EXPECT_EQ(got, 0);
        in->Release();
    }
    // Names are recorded for successful opens, in order and as they were given: the link appears
    // under its own name, not that of its target.
    EXPECT_EQ(factory->OpenedNames(), (std::vector<std::string>{path, link}));
}

TEST(FileInputStream, WithoutFileAndClosingOnRelease) {
    RefPtr<FileInputStream> stream = MakeRef<FileInputStream>();
    EXPECT_EQ(stream->Open("/nonexistent/zarvel/x.txt"), status::kFileNotOpen);
    EXPECT_FALSE(stream->IsEOF());
    char buffer[8];
    // Starts at 5 so that the check for 0 proves the failing read sets the count.
    std::int32_t got = 5;
    EXPECT_EQ(stream->ReadString(buffer, sizeof buffer), status::kWrongState);
    EXPECT_EQ(stream->ReadBytes(buffer, sizeof buffer, &got), status::kWrongState);
    EXPECT_EQ(got, 0);

    TempFolder folder;
    const auto file = folder.Write("b.txt", "x");
    const std::size_t before = OpenDescriptors();
    EXPECT_EQ(stream->Open(file.c_str()), status::kOk);
    EXPECT_EQ(stream->Open(file.c_str()), status::kOk);  // the first file is closed, not leaked
    // Two opens add one descriptor, not two, since the second replaces the first.
    EXPECT_EQ(OpenDescriptors(), before + 1);
    // Drops the sole reference, which destroys the stream and closes its file.
    stream.Reset();
    EXPECT_EQ(OpenDescriptors(), before);
}

// A scene in a folder of its own, with files beside it, below it and outside it.
class Includes : public testing::Test {
protected:
    void SetUp() override {
        folder_.Write("outside.txt", "secret");
        scene_ = folder_.Write("scenes/main.txt", "");
        folder_.Write("scenes/inc.txt", "hello");
        folder_.Write("scenes/sub/deep.txt", "deep <inc.txt>");
        folder_.Write("scenes/empty.txt", "");
        // The length is given because the content begins with a NUL, at which a plain C string
        // would end.
        folder_.Write("scenes/binary.bin", std::string("\x00\xff\r\n\x80", 5));
        // Links and a FIFO in the test's own folder: the scene may name them,
        // but reads only what lies inside its folder, and only regular files.
        const std::filesystem::path scenes = folder_.Path() / "scenes";
        std::filesystem::create_symlink("inc.txt", scenes / "same");
        std::filesystem::create_symlink(scenes / "inc.txt", scenes / "absolute");
        // Relative link targets count from the folder of the link, so this one leads to
        // outside.txt beside the scenes folder.
        std::filesystem::create_symlink("../outside.txt", scenes / "pw");
        // Lets the name up/outside.txt leave the folder without any ".." in it, so a check of the
        // name's text alone would miss it.
        std::filesystem::create_symlink("..", scenes / "up");
        std::filesystem::create_symlink("/proc/self/environ", scenes / "env");
        // A link to itself cannot be resolved; the test expects it to be reported like a missing
        // file.
        std::filesystem::create_symlink("loop", scenes / "loop");
        EXPECT_EQ(::mkfifo((scenes / "fifo").c_str(), 0600), 0);
        factory_ = MakeRef<StreamFactory>();
    }

    // Rewrites the scene file before opening it, then resets the lexer and sets the factory before
    // Attach, because the first token, often an include, is already there when Attach returns.
    // Adopt takes over the reference from OpenInput without adding one.
    SceneLexer& Lex(const std::string& text) {
        folder_.Write("scenes/main.txt", text);
        SceneLexer& lexer = TheSceneLexer();
        lexer.Reset();
        lexer.SetStreamFactory(factory_.get());
        InputStream* in = nullptr;
        EXPECT_EQ(factory_->OpenInput(in, scene_.c_str()), status::kOk);
        RefPtr<InputStream> held = RefPtr<InputStream>::Adopt(in);
        lexer.Attach(in, scene_.c_str());
        return lexer;
    }

    TempFolder folder_;
    std::filesystem::path scene_;
    RefPtr<StreamFactory> factory_;
};

TEST_F(Includes, ResolvedAgainstTheSceneFolder) {
    struct Case {
        std::string text;
        std::string token;  // always a string token
        const char* error;  // null: none
    };
    // A refused include still gives a string token, holding the name as written, so the parser
    // goes on with a value. The folder rule judges where a name leads: "absolute" is accepted,
    // while "sub/..", which is the scene folder itself, is refused.
    const Case cases[] = {
        {"<inc.txt>", "hello", nullptr},
        {"<sub/deep.txt>", "deep <inc.txt>", nullptr},  // the content is text, not read again
        {"<./inc.txt>", "hello", nullptr},
        {"<empty.txt>", "", nullptr},
        {"<binary.bin>", std::string("\x00\xff\r\n\x80", 5), nullptr},  // bytes as they are
        {"<same>", "hello", nullptr},      // a link that stays inside
        {"<absolute>", "hello", nullptr},  // written as an absolute path, still inside
        {"<missing.txt>", "missing.txt", "Source not found: missing.txt"},
        {"<loop>", "loop", "Source not found: loop"},
        {"<>", "", "Source not found"},
        {"<pw>", "pw", "File outside the scene folder refused: pw"},
        {"<up/outside.txt>", "up/outside.txt", "File outside the scene folder refused: up/outside.txt"},
        {"<env>", "env", "File outside the scene folder refused: env"},
        {"<fifo>", "fifo", "Source is not a regular file: fifo"},
        {"<sub>", "sub", "Source is not a regular file: sub"},
        {std::string("<a\0b>", 5), std::string("a\0b", 3),
         "Include name with a NUL byte refused: a\\0b"},
        {"<../outside.txt>", "../outside.txt", "File outside the scene folder refused: ../outside.txt"},
        {"<sub/../../outside.txt>", "sub/../../outside.txt",
         "File outside the scene folder refused: sub/../../outside.txt"},
        {"<sub/..>", "sub/..", "File outside the scene folder refused: sub/.."},
        {"</etc/hostname>", "/etc/hostname", "File outside the scene folder refused: /etc/hostname"},
    };
    for (const Case& c : cases) {
        SceneLexer& lexer = Lex("\n" + c.text + " after");
        EXPECT_EQ(lexer.token, kTokenString) << c.text;
        // The token is taken with its length, as its bytes may include NULs, and compared as hex
        // so that a mismatch can be read: binary.bin gives "00 ff 0d 0a 80".
        EXPECT_EQ(ToHex(BytesOf(std::string(lexer.TokenText(), static_cast<std::size_t>(lexer.Text().Length())))),
                  ToHex(BytesOf(c.token)))
            << c.text;
        const std::vector<std::string> errors =
            c.error ? std::vector<std::string>{scene_.string() + ":2: " + c.error} : std::vector<std::string>{};
        EXPECT_EQ(lexer.Errors(), errors) << c.text;
        // The word after the include must follow even when the include failed, so an error does
        // not swallow later text.
        lexer.NextToken();
        EXPECT_STREQ(lexer.TokenText(), "after") << c.text;
    }
}

TEST_F(Includes, AllIncludedFilesTogetherGiveAtMost256MiB) {
    // Sixteen includes of the longest token reach the bound; the next is refused.
    folder_.Write("scenes/big.bin", std::string(SceneLexer::kLongestToken, 'b'));
    std::string text;
    for (int i = 0; i < 17; ++i) text += "<big.bin>\n";
    SceneLexer& lexer = Lex(text + "after");
    std::vector<std::int32_t> lengths;
    for (; lexer.token == kTokenString; lexer.NextToken()) lengths.push_back(lexer.Text().Length());
    EXPECT_STREQ(lexer.TokenText(), "after");
    std::vector<std::int32_t> expected(16, SceneLexer::kLongestToken);
    // The refused include still counts as a string token, here an empty one, so the loop above
    // collects 17 lengths before it meets "after".
    expected.push_back(0);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(lexer.Errors(),
              std::vector<std::string>{scene_.string() + ":17: Files that the scene includes exceed 256 MiB in all: big.bin"});
}

// Calls the lexer's include rule directly, for names that do not come from a token in angle
// brackets. The scene "x" serves to set the folder. The caller owns the stream it gets, while a
// refusal clears the pointer and records an error.
TEST_F(Includes, OpenIncludeServesOtherNamedFiles) {
    SceneLexer& lexer = Lex("x");
    InputStream* in = nullptr;
    ASSERT_EQ(lexer.OpenInclude(in, "sub/deep.txt"), status::kOk);
    char line[32];
    EXPECT_EQ(in->ReadString(line, sizeof line), status::kOk);
    EXPECT_STREQ(line, "deep <inc.txt>");
    in->Release();
    EXPECT_EQ(lexer.OpenInclude(in, "../outside.txt"), status::kBadArgument);
    EXPECT_EQ(in, nullptr);
    EXPECT_TRUE(lexer.HasError());

    lexer.ReleaseStreamFactory();
    in = reinterpret_cast<InputStream*>(1);
    // Without a factory even a valid name fails, and the junk pointer set before must come back
    // null.
    EXPECT_EQ(lexer.OpenInclude(in, "inc.txt"), status::kWrongState);
    EXPECT_EQ(in, nullptr);
}

// A stream whose reads succeed without giving a byte, and a factory of them.
class SilentStream : public InputStream {
public:
    // Together with reads that return kOk and no bytes, this would keep a loop going for ever if
    // it waited for the end of the file or a failure.
    bool IsEOF() override { return false; }
    Status ReadBytes(void*, std::int32_t, std::int32_t* got) override {
        *got = 0;
        return status::kOk;
    }
    Status ReadString(char* destination, std::int32_t) override {
        *destination = 0;
        return status::kOk;
    }
};

class SilentFactory : public StreamFactory {
public:
    Status OpenInput(InputStream*& out, const char*) override {
        // Detach passes the reference on to the caller, as the real OpenInput does. The name is
        // ignored, so any include opens.
        out = MakeRef<SilentStream>().Detach();
        return out ? status::kOk : status::kNoMemory;
    }
};

TEST(SilentInput, ReadsThatGiveNothingEndTheInput) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.Reset();
    RefPtr<SilentFactory> factory = MakeRef<SilentFactory>();
    lexer.SetStreamFactory(factory.get());
    RefPtr<MemoryInputStream> text = MakeRef<MemoryInputStream>("<any.txt> after");
    // The scene text comes from memory and the include from the silent factory, so an included
    // file that gives nothing must become an empty string token and leave the text after it
    // intact.
    lexer.Attach(text.get(), "scene.txt");
    EXPECT_EQ(lexer.token, kTokenString);
    EXPECT_EQ(lexer.Text().Length(), 0);
    lexer.NextToken();
    EXPECT_STREQ(lexer.TokenText(), "after");

    RefPtr<SilentStream> silent = MakeRef<SilentStream>();
    // Now the scene itself is silent: the lexer must report the end at once and without an error.
    lexer.Attach(silent.get(), "scene.txt");
    EXPECT_EQ(lexer.token, kTokenEnd);
    EXPECT_FALSE(lexer.HasError());
    // The lexer outlives this test, so the factory is taken from it before later tests use it.
    lexer.ReleaseStreamFactory();
}

}  // namespace
