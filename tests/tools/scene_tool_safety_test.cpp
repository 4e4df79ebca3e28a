// zarvel-scene under careless and hostile use: outputs that name an input,
// devices, FIFOs and links as outputs, output folders that fail or hold an
// earlier run, failed writes and stop signals. Nothing it should keep is lost.
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zv::test {
namespace {

namespace fs = std::filesystem;

std::string Text(const std::string& path) {
    const auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every entry of a folder, with what it is: its bytes, "-> target" for a
// link, "folder" or "fifo".
std::map<std::string, std::string> Listing(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status)) entries[name] = "folder";
        else if (fs::is_fifo(status)) entries[name] = "fifo";
        else entries[name] = Text(entry.path().string());
    }
    return entries;
}

// The tool's private names (a movie or a unit being written).
int PrivateFiles(const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().rfind(".zvout-", 0) == 0;
    return count;
}

bool HasSpoolFiles(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("zvtmp-", 0) == 0) return true;
    return false;
}

// A scene that reads an include and, with --predictive, a side file.
constexpr char kReadingScene[] =
    "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52 0.49] } WorldInfo { title <inc.txt> } ] }\n";
constexpr char kSideFile[] = "PredictiveParams { IPPolicy 0 ArrayQP { } }\n";

// Group {} then count replacements of the scene, 10 ms apart.
std::string SceneOfUnits(int count) {
    std::string text = "Group {}\n";
    for (int i = 1; i <= count; ++i) text += "AT " + std::to_string(10 * i) + " REPLACE SCENE BY Group {}\n";
    return text;
}

// ---- outputs that name an input -------------------------------------------------------

TEST(SceneToolInputs, AnOutputThatIsAFileTheSceneReadsIsRefused) {
    TempFolder folder;
    WriteText(folder.File("s.txt"), kReadingScene);
    WriteText(folder.File("inc.txt"), "hello");
    WriteText(folder.File("keys.prd"), kSideFile);
    WriteText(folder.File("m.mp4"), "Group {}\n");
    fs::create_symlink("s.txt", folder.File("scene-link"));
    fs::create_hard_link(folder.File("s.txt"), folder.File("scene-hard-link"));
    fs::create_directory(folder.File("units-a"));
    fs::create_directory(folder.File("units-b"));
    fs::create_hard_link(folder.File("inc.txt"), folder.File("units-a/units.tsv"));
    fs::create_hard_link(folder.File("keys.prd"), folder.File("units-b/od-0004.bin"));  // an earlier run's unit
    const auto before = Listing(folder.Path());
    const auto unitsBefore = Listing(folder.File("units-a")), staleBefore = Listing(folder.File("units-b"));
    const std::string s = folder.File("s.txt");
    const struct {
        const char* name;
        std::string arguments, message;
    } cases[] = {
        {"the scene", s + " --mp4 " + s, s + " is the scene text " + s},
        {"a link to the scene", s + " --mp4 " + folder.File("scene-link"), folder.File("scene-link") + " is the scene text " + s},
        {"a hard link of the scene", s + " --mp4 " + folder.File("scene-hard-link"),
         folder.File("scene-hard-link") + " is the scene text " + s},
        {"a scene named .mp4, no --mp4", folder.File("m.mp4"), folder.File("m.mp4") + " is the scene text " + folder.File("m.mp4")},
        {"an include", s + " --mp4 " + folder.File("inc.txt"),
         folder.File("inc.txt") + " is a file the scene reads, " + folder.File("inc.txt")},
        {"a side file", s + " --mp4 " + folder.File("keys.prd"),
         folder.File("keys.prd") + " is a file the scene reads, " + folder.File("keys.prd")},
        {"units.tsv", s + " --mp4 " + folder.File("out.mp4") + " --output-dir " + folder.File("units-a"),
         folder.File("units-a/units.tsv") + " is a file the scene reads, " + folder.File("inc.txt")},
        {"an earlier unit", s + " --mp4 " + folder.File("out.mp4") + " --output-dir " + folder.File("units-b"),
         folder.File("units-b/od-0004.bin") + " is a file the scene reads, " + folder.File("keys.prd")},
    };
    for (const auto& c : cases) {
        std::string messages;
        EXPECT_EQ(Scene("--predictive " + c.arguments, &messages), 2) << c.name << ": " << messages;
        EXPECT_NE(messages.find("zarvel-scene: " + c.message + "; not overwriting it\n"), std::string::npos)
            << c.name << ": " << messages;
        EXPECT_EQ(Listing(folder.Path()), before) << c.name;
        EXPECT_EQ(Listing(folder.File("units-a")), unitsBefore) << c.name;
        EXPECT_EQ(Listing(folder.File("units-b")), staleBefore) << c.name;
    }
}

// ---- what cannot be opened or written --------------------------------------------------

TEST(SceneToolMessages, ASceneThatCannotBeOpenedIsNamedWithTheReason) {
    TempFolder folder;
    fs::create_directory(folder.File("folder"));
    fs::create_symlink("loop", folder.File("loop"));
    const struct {
        std::string scene;
        const char* reason;
    } cases[] = {
        {folder.File("missing.txt"), "No such file or directory"},
        {folder.File("folder"), "Is a directory"},
        {folder.File("loop"), "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        std::string messages;
        EXPECT_EQ(Scene(c.scene, &messages), 2) << c.scene;
        EXPECT_EQ(messages, "zarvel-scene: cannot open " + c.scene + ": " + c.reason + "\n");
    }
    EXPECT_EQ(Listing(folder.Path()).size(), 2u);
}

// An output folder that cannot be used is found before anything is
// written: an earlier movie of the same name stays.
TEST(SceneToolMessages, AnUnusableOutputFolderKeepsTheEarlierMovie) {
    TempFolder folder;
    WriteText(folder.File("s.txt"), "Group {}\n");
    WriteText(folder.File("old.mp4"), "OLD");
    WriteText(folder.File("afile"), "a file");
    fs::create_directories(folder.File("units/bifs-0001.bin"));
    const struct {
        std::string dir, reason;
    } cases[] = {
        {folder.File("afile"), "Not a directory"},
        {folder.File("no/such/dir"), "folder " + folder.File("no/such") + ": No such file or directory"},
        {folder.File("no/such/dir/"), "folder " + folder.File("no/such") + ": No such file or directory"},
        {folder.File("units"), "bifs-0001.bin: Is a directory"},
    };
    const auto before = Listing(folder.Path());
    for (const auto& c : cases) {
        std::string messages;
        EXPECT_EQ(Scene(folder.File("s.txt") + " --mp4 " + folder.File("old.mp4") + " --output-dir " + c.dir, &messages), 2);
        EXPECT_EQ(messages, "zarvel-scene: " + c.dir + ": cannot write the access units: " + c.reason + "\n");
        EXPECT_EQ(Listing(folder.Path()), before) << c.dir;
    }
    std::string messages;
    EXPECT_EQ(Scene(folder.File("s.txt") + " --mp4 " + folder.File("no/such.mp4"), &messages), 2);
    EXPECT_EQ(messages, "zarvel-scene: " + folder.File("no/such.mp4") + ": cannot write the movie: folder " +
                            folder.File("no") + ": No such file or directory\n");
}

// A write that fails names its reason; an earlier movie stays whole, and a
// movie begun under a new name goes again.
TEST(SceneToolMessages, AFailedWriteGivesItsReasonAndLeavesNoPart) {
    TempFolder folder;
    WriteText(folder.File("long.txt"), std::string(20000, 'x'));
    WriteText(folder.File("w.txt"), "Group { children [ WorldInfo { title <long.txt> } ] }\n");
    fs::create_directory(folder.File("spool"));
    const std::string spool = "TMPDIR='" + folder.File("spool") + "' exec " + SceneTool() + " " + folder.File("w.txt");
    std::string messages;
    ASSERT_EQ(Scene(folder.File("w.txt") + " --mp4 " + folder.File("whole.mp4") + " --output-dir " + folder.File("units"),
                    &messages),
              0)
        << messages;
    // Room for the spool files, not for the movie.
    const auto unitBytes = static_cast<std::int64_t>(fs::file_size(folder.File("units/bifs-0001.bin")));
    const auto movieBytes = static_cast<std::int64_t>(fs::file_size(folder.File("whole.mp4")));
    ASSERT_GT(movieBytes, unitBytes + 200);
    for (const char* name : {"old.mp4", "new.mp4"}) {
        WriteText(folder.File("old.mp4"), "OLD");
        auto before = Listing(folder.Path());
        before.erase("log.txt");
        EXPECT_EQ(RunUnderFileSizeLimit(spool + " --mp4 " + folder.File(name), (unitBytes + movieBytes) / 2,
                                        folder.File("log.txt"), &messages),
                  1)
            << name << ": " << messages;
        EXPECT_EQ(messages, "zarvel-scene: " + folder.File(name) + ": cannot write the movie: File too large\n");
        auto after = Listing(folder.Path());
        after.erase("log.txt");
        EXPECT_EQ(after, before) << name;
        EXPECT_FALSE(HasSpoolFiles(folder.File("spool"))) << name;
    }
}

// ---- devices, FIFOs and links ---------------------------------------------------------

// A FIFO takes the movie in place and stays a FIFO; a link is followed to
// its target and stays a link; a regular file is replaced whole (a name of
// 255 bytes too), and a file beside it named like a part is left alone.
TEST(SceneToolTargets, EachKindOfTargetTakesTheMovieAndStaysWhatItIs) {
    TempFolder folder;
    WriteText(folder.File("s.txt"), "Group { children [ Shape { geometry Box { size 1 2 3 } } ] }\n"
                                    "AT 1000 REPLACE SCENE BY Group {}\n");
    std::string messages;
    ASSERT_EQ(Scene(folder.File("s.txt") + " --mp4 " + folder.File("reference.mp4"), &messages), 0) << messages;
    const std::string reference = Text(folder.File("reference.mp4"));
    const std::string longName(251, 'n');
    ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", folder.File("link-to-fifo"));
    WriteText(folder.File("old.mp4"), "OLD");
    WriteText(folder.File("old.mp4.partial"), "MINE");
    fs::create_symlink("old.mp4", folder.File("link-to-old"));
    fs::create_symlink("made.mp4", folder.File("dangling"));
    WriteText(folder.File(longName + ".mp4"), "OLD");
    fs::create_symlink("/proc/self/fd/1", folder.File("standard-output"));
    enum class Through { File, Fifo, Pipe };
    const struct {
        const char* name;
        std::string target, holder;  // what --mp4 names, what ends up with the movie
        Through through;
    } cases[] = {
        {"a FIFO", "fifo", "read.mp4", Through::Fifo},
        {"a link to a FIFO", "link-to-fifo", "read.mp4", Through::Fifo},
        {"a link to the standard output, a pipe", "standard-output", "read.mp4", Through::Pipe},
        {"a regular file", "old.mp4", "old.mp4", Through::File},
        {"a link to a regular file", "link-to-old", "old.mp4", Through::File},
        {"a dangling link", "dangling", "made.mp4", Through::File},
        {"a name of 255 bytes", longName + ".mp4", longName + ".mp4", Through::File},
    };
    for (const auto& c : cases) {
        WriteText(folder.File("old.mp4"), "OLD");
        const std::string run = SceneTool() + " " + folder.File("s.txt") + " --mp4 " + folder.File(c.target);
        const std::string read = folder.File("read.mp4");
        int status = -1;
        if (c.through == Through::Fifo)
            messages = RunCommand("timeout 30 cat " + folder.File("fifo") + " > " + read + " & " + run +
                                      " 2>&1; s=$?; wait; exit $s",
                                  &status);
        else if (c.through == Through::Pipe)
            messages = RunCommand("{ " + run + " 2>&1; echo $? >" + folder.File("status.txt") + "; } | cat > " + read +
                                      "; exit $(cat " + folder.File("status.txt") + ")",
                                  &status);
        else
            messages = RunCommand(run + " 2>&1", &status);
        EXPECT_EQ(status, 0) << c.name << ": " << messages;
        EXPECT_EQ(Text(folder.File(c.holder)), reference) << c.name;
        auto listing = Listing(folder.Path());
        EXPECT_EQ(listing["fifo"], "fifo") << c.name;
        EXPECT_EQ(listing["link-to-fifo"], "-> fifo") << c.name;
        EXPECT_EQ(listing["link-to-old"], "-> old.mp4") << c.name;
        EXPECT_EQ(listing["dangling"], "-> made.mp4") << c.name;
        EXPECT_EQ(listing["old.mp4.partial"], "MINE") << c.name;
        EXPECT_EQ(listing["standard-output"], "-> /proc/self/fd/1") << c.name;
        EXPECT_EQ(PrivateFiles(folder.Path()), 0) << c.name;
    }
}

// ---- an earlier run's units -------------------------------------------------------------

// The folder ends up holding this run's units and nothing of an earlier
// run's; a link of a unit's name is replaced, its target kept.
TEST(SceneToolOutputFolder, AnEarlierRunsUnitsGoAndLinksAreReplaced) {
    TempFolder folder;
    WriteText(folder.File("s.txt"), "Group {}\nAT 500 { REMOVE OD [3] }\nAT 1000 REPLACE SCENE BY Group {}\n");
    std::string messages;
    ASSERT_EQ(Scene(folder.File("s.txt") + " --output-dir " + folder.File("fresh"), &messages), 0) << messages;
    const auto fresh = Listing(folder.File("fresh"));
    ASSERT_EQ(fresh.size(), 4u);  // bifs-0001.bin bifs-0002.bin od-0001.bin units.tsv

    const std::string units = folder.File("units");
    fs::create_directories(units + "/od-0009.bin");
    WriteText(folder.File("keep.txt"), "KEEP");
    fs::create_symlink("../keep.txt", units + "/bifs-0001.bin");
    for (const char* name : {"bifs-0002.bin", "bifs-0003.bin", "bifs-12345.bin", "od-0001.bin", "od-0002.bin",
                             "notes.txt", "bifs-0001.bin.orig", "bifs-x.bin", "od-.bin", "units.tsv"})
        WriteText(units + "/" + name, "earlier");
    fs::create_symlink("../keep.txt", units + "/od-0003.bin");
    ASSERT_EQ(Scene(folder.File("s.txt") + " --output-dir " + units, &messages), 0) << messages;

    auto expected = fresh;
    expected["od-0009.bin"] = "folder";  // not a file of a run
    for (const char* name : {"notes.txt", "bifs-0001.bin.orig", "bifs-x.bin", "od-.bin"}) expected[name] = "earlier";
    EXPECT_EQ(Listing(units), expected);
    EXPECT_EQ(Text(folder.File("keep.txt")), "KEEP");
}

// ---- stop signals --------------------------------------------------------------------------

// SIGINT and SIGTERM while the outputs are written leave nothing of the run:
// no movie part, no spool file, no unit, and an earlier movie whole.
TEST(SceneToolSignals, AStopSignalLeavesNothingOfTheRun) {
    TempFolder folder;
    WriteText(folder.File("s.txt"), SceneOfUnits(5000));
    const std::string spool = folder.File("spool");
    fs::create_directory(spool);
    ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
    const struct {
        int signal;
        const char* name;
        std::string arguments;
    } cases[] = {
        // Nobody reads the FIFO: the tool waits in its open, the spool files made.
        {SIGTERM, "SIGTERM", "--mp4 " + folder.File("fifo")},
        // The same with a unit folder to make: nothing of it may stay either.
        {SIGINT, "SIGINT", "--mp4 " + folder.File("fifo") + " --output-dir " + folder.File("units")},
    };
    for (const auto& c : cases) {
        WriteText(folder.File("old.mp4"), "OLD");
        const std::string log = folder.File("log.txt");
        const std::string command =
            "exec " + SceneTool() + " " + folder.File("s.txt") + " " + c.arguments + " >'" + log + "' 2>&1";
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("TMPDIR", spool.c_str(), 1);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool underWay = false;
        for (int i = 0; i < 100000 && !underWay; ++i) {
            underWay = HasSpoolFiles(spool);
            if (!underWay) ::usleep(100);
        }
        EXPECT_TRUE(underWay) << c.name;
        ::kill(child, c.signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string messages = Text(log);
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << messages;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << c.name << ": " << messages;
        EXPECT_EQ(messages, std::string("zarvel-scene: stopped by ") + c.name + "; nothing of this run was kept\n");
        EXPECT_FALSE(HasSpoolFiles(spool)) << c.name;
        EXPECT_EQ(PrivateFiles(folder.Path()), 0) << c.name;
        EXPECT_EQ(Text(folder.File("old.mp4")), "OLD") << c.name;
        EXPECT_FALSE(fs::exists(folder.File("units"))) << c.name;
        EXPECT_EQ(Listing(folder.Path())["fifo"], "fifo") << c.name;
    }
}

}  // namespace
}  // namespace zv::test
