// Temporary file streams and the engine library's file functions beneath them,
// all inside a private temporary folder that must be empty afterwards.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "framework_test.h"

namespace {

// Points TMPDIR at a new private folder for each test and restores it afterwards. The base SetUp
// runs first and the base TearDown last, so the count of live blocks spans everything the test
// does.
class TempFolderTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char pattern[] = "/tmp/zv-framework-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const char* old = std::getenv("TMPDIR");
        hadTmpdir = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (old) oldTmpdir = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    void TearDown() override {
        // The names are listed before anything is deleted and judged only after the clean-up, so a
        // failing test still leaves no files behind. Folders are not removed by unlink; a test
        // that makes one has to remove it itself.
        const std::set<std::string> left = Files();
        for (const std::string& name : left) unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
        if (hadTmpdir)
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The message is built only when the check fails, so the first name is read only if there
        // is one.
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << *left.begin();
        FrameworkTest::TearDown();
    }
    std::set<std::string> Files() const {
        std::set<std::string> names;
        // A folder that cannot be opened gives an empty set, the same as an empty folder.
        if (DIR* d = opendir(folder.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string Make(const std::string& name) const {
        const std::string path = folder + "/" + name;
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the path is returned.
        std::ofstream(path) << "user data";
        return path;
    }
    // Asks only whether the name exists, so it holds for folders as well as files.
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string folder;
    bool hadTmpdir = false;
    std::string oldTmpdir;
};

TEST_F(TempFolderTest, AStreamWritesReadsAndRemovesItsFile) {
    RefPtr<TempFileStream> stream = MakeRef<TempFileStream>();
    ASSERT_TRUE(Succeeded(stream->OpenUnique()));
    // A copy, since the name is still needed after the stream and its own string are gone.
    const std::string name = stream->FileName();
    EXPECT_EQ(name.rfind(folder + "/", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private to its user

    std::int32_t n = 0;
    ASSERT_EQ(H(stream->Write("0123456789", 10, &n)), H(status::kOk));
    EXPECT_EQ(n, 10);
    std::uint64_t at = 0;
    ASSERT_EQ(H(stream->Tell(&at)), H(status::kOk));
    EXPECT_EQ(at, 10u);
    char got[16] = {};
    // Writing left the position at 10, the end of the file. Reading there reports the end and sets
    // the count to 0, so the count never keeps an older value.
    EXPECT_EQ(H(stream->Read(got, 4, &n)), H(status::kEndOfData));  // at the end, nothing read
    EXPECT_EQ(n, 0);
    ASSERT_EQ(H(stream->Seek(6)), H(status::kOk));
    // From position 6 only four of the sixteen bytes asked for exist. That still counts as
    // success, so callers must use the count; the end is reported by the next read, which gets
    // nothing.
    EXPECT_EQ(H(stream->Read(got, 16, &n)), H(status::kOk));  // a short read succeeds
    EXPECT_EQ(std::string(got, n), "6789");
    EXPECT_EQ(H(stream->Read(got, 1, &n)), H(status::kEndOfData));

    // A second open does not replace the first file: the stream keeps its name, and no file is
    // orphaned.
    EXPECT_EQ(H(stream->OpenUnique()), H(status::kAlreadyDone));
    EXPECT_EQ(stream->FileName(), name);
    stream.Reset();  // destruction removes the file
    EXPECT_FALSE(Exists(name));
}

TEST_F(TempFolderTest, ANeverOpenedStreamRefusesEverything) {
    RefPtr<TempFileStream> stream = MakeRef<TempFileStream>();
    std::int32_t n = 0;
    std::uint64_t at = 0;
    char byte = 0;
    EXPECT_EQ(H(stream->Write("x", 1, &n)), H(status::kFileNotOpen));
    EXPECT_EQ(H(stream->Read(&byte, 1, &n)), H(status::kFileNotOpen));
    EXPECT_EQ(H(stream->Seek(0)), H(status::kFileNotOpen));
    EXPECT_EQ(H(stream->Tell(&at)), H(status::kFileNotOpen));
    // Removing has its own status, because what is missing here is a name to remove and not just
    // an open file.
    EXPECT_EQ(H(stream->CloseAndRemove()), H(status::kNothingToRemove));
}

// Close ends reading and writing but keeps the name, which is why CloseAndRemove can still delete
// the file later. Once that has succeeded the name is forgotten, and a repeat finds nothing to
// remove.
TEST_F(TempFolderTest, CloseKeepsTheFileAndCloseAndRemoveDeletesIt) {
    RefPtr<TempFileStream> stream = MakeRef<TempFileStream>();
    ASSERT_TRUE(Succeeded(stream->OpenUnique()));
    const std::string name = stream->FileName();
    ASSERT_EQ(H(stream->Close()), H(status::kOk));
    EXPECT_TRUE(Exists(name));
    std::int32_t n = 0;
    EXPECT_EQ(H(stream->Write("x", 1, &n)), H(status::kFileNotOpen));
    EXPECT_EQ(H(stream->CloseAndRemove()), H(status::kOk));
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(H(stream->CloseAndRemove()), H(status::kNothingToRemove));
}

// Opening a stream also clears old files from the folder, so each file here breaks one condition
// for removal: the prefix, the numbers in the name, the extension, a process that is gone, or
// being a file at all. A file of this process goes only when no stream has it open.
TEST_F(TempFolderTest, OnlyTheLayersOwnLeftoversAreRemoved) {
    const std::string userMovie = Make("holiday.mp4");
    const std::string lookalike = Make("zvtmp-notours.mp4");
    const std::string otherExtension = Make("zvtmp-999999999-1.txt");
    const std::string liveProcess = Make("zvtmp-1-3.mp4");  // pid 1 runs
    const std::string deadProcess = Make("zvtmp-2147483000-3.mp4");  // beyond any pid
    mkdir((folder + "/zvtmp-2147483000-4.mp4").c_str(), 0700);  // a folder is never touched

    RefPtr<TempFileStream> first = MakeRef<TempFileStream>();
    ASSERT_TRUE(Succeeded(first->OpenUnique()));
    const std::string firstName = first->FileName();
    RefPtr<TempFileStream> leftover = MakeRef<TempFileStream>();
    ASSERT_TRUE(Succeeded(leftover->OpenUnique()));
    const std::string leftoverName = leftover->FileName();
    // Without this Close the file would count as in use and, like the first stream's, survive the
    // next open.
    leftover->Close();  // closed, still on disk: a leftover of ours

    RefPtr<TempFileStream> second = MakeRef<TempFileStream>();
    // This open does the clearing that is checked below; the leftover did not exist when the first
    // stream was opened.
    ASSERT_TRUE(Succeeded(second->OpenUnique()));
    EXPECT_NE(std::string(second->FileName()), firstName);

    EXPECT_TRUE(Exists(userMovie));
    EXPECT_TRUE(Exists(lookalike));
    EXPECT_TRUE(Exists(otherExtension));
    EXPECT_TRUE(Exists(liveProcess));
    EXPECT_FALSE(Exists(deadProcess));
    EXPECT_TRUE(Exists(folder + "/zvtmp-2147483000-4.mp4"));
    EXPECT_TRUE(Exists(firstName));  // still open: in use
    EXPECT_FALSE(Exists(leftoverName));

    // The first stream still works and removes its file.
    std::int32_t n = 0;
    EXPECT_EQ(H(first->Write("abc", 3, &n)), H(status::kOk));
    EXPECT_EQ(H(first->CloseAndRemove()), H(status::kOk));
    // The stream still remembers its name although another stream's open deleted the file, so the
    // removal is tried and fails, unlike the case where there is no name at all.
    EXPECT_EQ(H(leftover->CloseAndRemove()), H(status::kCannotOpenFile));  // already gone

    // The fixture fails a test that leaves anything in the folder, so the files that rightly
    // survived are removed by hand. The stream still open removes its own file when it is
    // destroyed.
    for (const std::string& p : {userMovie, lookalike, otherExtension, liveProcess}) unlink(p.c_str());
    rmdir((folder + "/zvtmp-2147483000-4.mp4").c_str());
}

// A failed open must leave no trace: no name in the stream, no file in the folder. This is checked
// first with a folder that does not exist, then with each allocation of the open failing in turn.
TEST_F(TempFolderTest, NoUsableFolderFailsTheOpenWithoutANameOrFile) {
    setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    RefPtr<TempFileStream> stream = MakeRef<TempFileStream>();
    EXPECT_EQ(H(stream->OpenUnique()), H(status::kCannotOpenFile));
    EXPECT_EQ(stream->FileName(), nullptr);
    EXPECT_FALSE(stream->IsOpen());

    setenv("TMPDIR", folder.c_str(), 1);
    for (int n = 1; n <= 3; ++n) {  // folder string, name, file record
        zv4e_test_FailAllocations(n, 1);
        const Status s = stream->OpenUnique();
        // Switched off before looking at the result, so an unused failure cannot hit the calls
        // that follow.
        zv4e_test_FailAllocations(0, 0);
        if (Failed(s)) {
            EXPECT_EQ(stream->FileName(), nullptr);
            EXPECT_TRUE(Files().empty());
        } else {
            // If the open succeeded all the same, the file is closed and removed, so the next
            // round starts with an unopened stream and an empty folder.
            stream->CloseAndRemove();
        }
    }
}

TEST_F(TempFolderTest, AFolderPathBeyond2044CharactersCountsAsNone) {
    // The folder as the system gives it, with its final '/'.
    struct Case {
        std::size_t length;
        bool kept;
    } cases[] = {{2044, true}, {2045, false}};
    RefPtr<TempFileStream> stream = MakeRef<TempFileStream>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // One leading slash and length - 2 letters make length - 1 characters; the final slash
        // added by the function brings it to the length under test. For 2044 that is 1 + 2042 + 1.
        // No such folder exists, so only the text can matter here.
        const std::string path = "/" + std::string(c.length - 2, 'd');
        setenv("TMPDIR", path.c_str(), 1);
        char* got = nullptr;
        ASSERT_EQ(H(stream->GetTempDirectory(&got)), H(status::kOk));
        ASSERT_NE(got, nullptr);
        // A path that is too long is not an error: the call succeeds with an empty string, which
        // callers have to test for.
        EXPECT_EQ(std::string(got), c.kept ? path + "/" : "");
        // The string was allocated for the caller, who has to free it.
        os_mem_Free(got);
    }
    setenv("TMPDIR", folder.c_str(), 1);
}

// ---- The engine library's file functions --------------------------------------------

TEST_F(TempFolderTest, ReadBytesFailsOnlyWhenNothingCanBeRead) {
    const std::string path = folder + "/data.bin";
    OsFile* f = os_file_Open(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    std::int32_t n = -1;
    EXPECT_EQ(H(os_file_WriteBytes(f, "abcdef", 6, &n)), H(OS_STATUS_OK));
    // Position-based end, also while the written bytes sit in a buffer.
    EXPECT_EQ(os_file_EOF(f), OS_FILE_AT_END);
    const std::uint64_t start = 2;
    ASSERT_EQ(H(os_file_SetPosition(f, &start)), H(OS_STATUS_OK));
    // Moving back from the end clears the end state, because it follows from the position and not
    // from an earlier read that failed.
    EXPECT_EQ(os_file_EOF(f), 0);
    char buffer[16] = {};
    // Position 2 of the six bytes leaves "cdef": four bytes instead of sixteen, and still a
    // success.
    EXPECT_EQ(H(os_file_ReadBytes(f, buffer, 16, &n)), H(OS_STATUS_OK));
    EXPECT_EQ(std::string(buffer, n), "cdef");
    EXPECT_EQ(os_file_EOF(f), OS_FILE_AT_END);
    EXPECT_TRUE(os_file_ReadBytes(f, buffer, 16, &n) < 0);
    EXPECT_EQ(n, 0);
    // Writing right after reading, then reading right after writing.
    EXPECT_EQ(H(os_file_WriteBytes(f, "gh", 2, &n)), H(OS_STATUS_OK));
    std::uint64_t size = 0, at = 0;
    ASSERT_EQ(H(os_file_GetSize(f, &size)), H(OS_STATUS_OK));
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(H(os_file_GetPosition(f, &at)), H(OS_STATUS_OK));
    EXPECT_EQ(at, 8u);
    // The two new bytes brought the size and position to 8, so a read right after the write finds
    // nothing.
    EXPECT_TRUE(os_file_ReadBytes(f, buffer, 1, &n) < 0);
    EXPECT_EQ(H(os_file_Close(f)), H(OS_STATUS_OK));
    EXPECT_EQ(H(os_file_Remove(path.c_str())), H(OS_STATUS_OK));
    EXPECT_TRUE(os_file_Remove(path.c_str()) < 0);
}

TEST_F(TempFolderTest, ReadStringBehavesAsFgets) {
    const std::string path = folder + "/text.txt";
    std::ofstream(path) << "first line\nsecond";
    OsFile* f = os_file_Open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[8];
    // The line buffer holds 8 bytes, so the first line comes in two pieces, 7 characters and then
    // the rest with its newline. A caller that needs whole lines has to look for the newline.
    EXPECT_EQ(H(os_file_ReadString(f, line, sizeof line)), H(OS_STATUS_OK));
    EXPECT_STREQ(line, "first l");  // size - 1 bytes, terminated
    EXPECT_EQ(H(os_file_ReadString(f, line, sizeof line)), H(OS_STATUS_OK));
    EXPECT_STREQ(line, "ine\n");  // stops after the newline
    // The last line has no newline and still succeeds; only a call that finds nothing at all
    // fails.
    EXPECT_EQ(H(os_file_ReadString(f, line, sizeof line)), H(OS_STATUS_OK));
    EXPECT_STREQ(line, "second");
    EXPECT_TRUE(os_file_ReadString(f, line, sizeof line) < 0);
    // The buffer is emptied at the end of the file, whereas fgets would leave the previous text in
    // it.
    EXPECT_STREQ(line, "");
    os_file_Close(f);
    unlink(path.c_str());
}

TEST_F(TempFolderTest, OpenRefusesBadModesFoldersAndExistingExclusiveNames) {
    const std::string path = Make("exists.bin");
    EXPECT_EQ(os_file_Open(path.c_str(), "q"), nullptr);
    EXPECT_EQ(os_file_Open(path.c_str(), "rx"), nullptr);
    // The exclusive mode must fail on an existing file, and not open or truncate it.
    EXPECT_EQ(os_file_Open(path.c_str(), "w+bx"), nullptr);
    // On POSIX systems fopen can open a folder for reading, so the refusal needs a check of its
    // own.
    EXPECT_EQ(os_file_Open(folder.c_str(), "r"), nullptr);
    EXPECT_EQ(os_file_Open((folder + "/none").c_str(), "rb"), nullptr);
    EXPECT_EQ(os_file_Open(nullptr, "rb"), nullptr);
    unlink(path.c_str());

    char* name = nullptr;
    EXPECT_TRUE(os_file_UniqueName(&name, nullptr, "mp4", 0) < 0);
    // An extension containing a path could place the file outside the given folder, so it is
    // refused. Neither refusal sets the name.
    EXPECT_TRUE(os_file_UniqueName(&name, folder.c_str(), "../x", 0) < 0);
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(H(os_file_UniqueName(&name, (folder + "/").c_str(), "mp4", 0)), H(OS_STATUS_OK));
    // The folder was passed with its final slash, which must not be doubled in the result.
    EXPECT_EQ(std::string(name).find("//"), std::string::npos);
    EXPECT_TRUE(Exists(name));  // the name is claimed by creating the file
    // The caller has two things to give back: the file that claims the name, and the string
    // itself.
    os_file_Remove(name);
    os_mem_Free(name);
}

}  // namespace
