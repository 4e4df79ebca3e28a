// zarvel-scene end to end: the MP4 it writes is read by ffprobe and ffmpeg,
// its decoder configurations by a small reader of the descriptor syntax, and
// its scene samples equal the units written with --output-dir.
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zv::test {
namespace {

// Joins units 1 to count of one stream in index order, with nothing between them, the same form in
// which ffmpeg copies a track's packets out as raw data. The run must have written its units to a
// folder named units; "bifs" with i = 2 reads units/bifs-0002.bin.
std::vector<std::uint8_t> Concatenated(const TempFolder& folder, const char* stream, int count) {
    std::vector<std::uint8_t> all;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-%04d.bin", stream, i);
        const std::vector<std::uint8_t> unit = ReadFile(folder.File(std::string("units/") + name));
        all.insert(all.end(), unit.begin(), unit.end());
    }
    return all;
}

// The decoder configuration of every elementary stream in the file:
// objectTypeIndication, streamType and the DecoderSpecificInfo bytes.
struct StreamConfig {
    int objectType = -1, streamType = -1;
    // Stays empty when the stream carries no DecoderSpecificInfo.
    std::vector<std::uint8_t> specific;
};

std::vector<StreamConfig> StreamConfigs(const std::vector<std::uint8_t>& file) {
    std::vector<StreamConfig> configs;
    // Searches for the four letters instead of walking the box tree, so the depth of the box does
    // not matter. It starts at 4 because a box's type follows its 32-bit size.
    for (std::size_t at = 4; at + 4 <= file.size(); ++at) {
        if (std::string(file.begin() + at, file.begin() + at + 4) != "esds") continue;
        std::size_t p = at + 8;  // version and flags
        // Reads a descriptor length and moves p past it: seven bits a byte, high bit set while
        // more follow, four bytes at most. 0x81 0x00 gives 1 * 128 + 0 = 128, and the padded form
        // 0x80 0x80 0x80 0x05 gives 5.
        auto size = [&]() {
            std::size_t n = 0;
            for (int i = 0; i < 4; ++i) {
                const std::uint8_t b = file[p++];
                n = n * 128 + (b & 127);
                if (!(b & 128)) break;
            }
            return n;
        };
        if (file[p++] != 3) continue;  // ES_Descriptor
        // Called only to step over the length, which takes one to four bytes and so has no fixed
        // width to skip.
        size();
        // Skips the 16-bit ES_ID.
        p += 2;
        const std::uint8_t flags = file[p++];
        // The top flag bit announces the 16-bit id of a stream this one depends on.
        if (flags & 0x80) p += 2;
        if (file[p++] != 4) continue;  // DecoderConfigDescriptor
        size();
        StreamConfig c;
        c.objectType = file[p];
        // The stream type is the upper six bits; the lower two hold other flags. 0x0D gives 3, the
        // scene description.
        c.streamType = file[p + 1] >> 2;
        // The fixed part is 13 bytes: object type 1, stream type and flags 1, buffer size 3,
        // maximum and average bit rate 4 each.
        p += 13;
        if (file[p++] == 5) {
            // Must come before the copy, since it leaves p on the first payload byte.
            const std::size_t n = size();
            c.specific.assign(file.begin() + p, file.begin() + p + n);
        }
        configs.push_back(c);
    }
    return configs;
}

// BIFSConfig (version 1) and BIFSv2Config fields read from their bits.
std::string ReadBifsConfig(const std::vector<std::uint8_t>& bytes, bool version2) {
    std::size_t bit = 0;
    // Takes the next n bits, highest first, across byte borders. The position is shared, so each
    // call goes on where the last one stopped: a first byte of 0x52 (01010010) gives r(5) = 10. A
    // configuration that is too short makes at() throw, which fails the test.
    auto r = [&](int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) v = v * 2 + ((bytes.at(bit / 8) >> (7 - bit % 8)) & 1);
        return v;
    };
    std::ostringstream out;
    if (version2) {
        // The reads happen in the order written, because C++17 evaluates the operands of << from
        // left to right. Moving a field here would change which bits it gets.
        out << "mesh " << r(1) << " predictive " << r(1) << " ";
        out << "node " << r(5) << " route " << r(5) << " proto " << r(5);
    } else {
        out << "node " << r(5) << " route " << r(5);
    }
    out << " command " << r(1) << " pixel " << r(1) << " size " << r(1);
    // Two initializers in one declaration run in order, so the width is read before the height.
    // With them version 1 takes 45 bits and version 2 takes 52.
    const std::uint32_t w = r(16), h = r(16);
    out << " " << w << "x" << h;
    return out.str();
}

TEST(SceneTool, SceneOnlyMovieMatchesTheUnits) {
    TempFolder folder;
    WriteText(folder.File("a.txt"), "Group { children [ Shape { geometry Box { size 1 2 3 } } ] }\n"
                                    "AT 1000 REPLACE SCENE BY Group {}\n");
    std::string messages;
    ASSERT_EQ(Scene(folder.File("a.txt") + " --output-dir " + folder.File("units"), &messages), 0) << messages;
    // Without --mp4 the movie gets the scene's name with .mp4, beside the scene.
    const std::string movie = folder.File("a.mp4");
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + movie), "data\n");
    // Times are in milliseconds, so AT 1000 shows as 1000, and the packet sizes must equal the
    // byte counts in units.tsv below.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries packet=pts,size -of csv=p=0 " + movie), "0,19\n1000,4\n");
    EXPECT_EQ(RunCommand("cat " + folder.File("units/units.tsv")),
              "stream\tindex\ttime_ms\tbytes\nbifs\t1\t0\t19\nbifs\t2\t1000\t4\n");
    RunCommand("ffmpeg -v error -y -i " + movie + " -map 0:0 -c copy -f data " + folder.File("scene.bin"));
    EXPECT_EQ(ReadFile(folder.File("scene.bin")), Concatenated(folder, "bifs", 2));

    const std::vector<StreamConfig> configs = StreamConfigs(ReadFile(movie));
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].objectType, 1);
    EXPECT_EQ(configs[0].streamType, 3);
    // No --size was given, so 320x240 is the tool's default.
    EXPECT_EQ(ReadBifsConfig(configs[0].specific, false), "node 10 route 10 command 1 pixel 1 size 1 320x240");
}

TEST(SceneTool, ObjectDescriptorTrackAndVersion2) {
    TempFolder folder;
    // Body is a node of the second set: the stream needs version 2.
    WriteText(folder.File("b.txt"), "Group { children [ Body {} ] }\nAT 500 { REMOVE OD [3 4] }\n");
    std::string messages;
    ASSERT_EQ(Scene(folder.File("b.txt") + " --mp4 " + folder.File("out.mp4") + " --size 640x480 --output-dir " +
                        folder.File("units"),
                    &messages),
              0)
        << messages;
    const std::string movie = folder.File("out.mp4");
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + movie), "data\ndata\n");
    // The REMOVE OD command goes to its own stream, so the scene keeps a single unit and the od
    // index starts again at 1.
    EXPECT_EQ(RunCommand("cat " + folder.File("units/units.tsv")),
              "stream\tindex\ttime_ms\tbytes\nbifs\t1\t0\t6\nod\t1\t500\t5\n");
    const std::vector<StreamConfig> configs = StreamConfigs(ReadFile(movie));
    ASSERT_EQ(configs.size(), 2u);
    // Accepts the two configurations in either order: the one that is not the scene must have
    // stream type 1, object descriptors.
    for (const StreamConfig& c : configs) {
        EXPECT_EQ(c.objectType, 2);
        if (c.streamType == 3)
            EXPECT_EQ(ReadBifsConfig(c.specific, true),
                      "mesh 0 predictive 0 node 10 route 10 proto 10 command 1 pixel 1 size 1 640x480");
        else
            EXPECT_EQ(c.streamType, 1);
    }
    // The scene track is the one whose handler is the scene description.
    const std::string index =
        RunCommand("ffprobe -v error -show_entries stream=index:stream_tags=handler_name -of csv=p=0 " + movie);
    const std::size_t line = index.find("SceneDescription");
    ASSERT_NE(line, std::string::npos) << index;
    // Takes the first character of the matching line, the stream index. In
    // "0,x\n1,SceneDescription" the newline is at 3, so the index is read at 4. On the first line
    // rfind finds nothing, and npos + 1 wraps to 0, the start of the text. One digit is enough for
    // two tracks.
    const std::string sceneStream = index.substr(index.rfind('\n', line) + 1, 1);
    RunCommand("ffmpeg -v error -y -i " + movie + " -map 0:" + sceneStream + " -c copy -f data " + folder.File("scene.bin"));
    EXPECT_EQ(ReadFile(folder.File("scene.bin")), Concatenated(folder, "bifs", 1));
}

TEST(SceneTool, NodesOfEveryLaterSetNeedVersion2) {
    TempFolder folder;
    for (const char* node : {"ServerCommand", "MediaSensor"}) {  // sets 3 and 4
        // Names the node in every failure of this pass.
        SCOPED_TRACE(node);
        WriteText(folder.File("s.txt"), std::string("Group { children [ ") + node + " {} ] }\n");
        std::string messages;
        ASSERT_EQ(Scene(folder.File("s.txt"), &messages), 0) << messages;
        const std::vector<StreamConfig> configs = StreamConfigs(ReadFile(folder.File("s.mp4")));
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_EQ(configs[0].objectType, 2);
    }
}

TEST(SceneTool, PredictiveFlagNeedsVersion2) {
    TempFolder folder;
    WriteText(folder.File("p.txt"), "Group { children [ PositionInterpolator { key [0 1] } ] }\n");
    std::string messages;
    ASSERT_EQ(Scene(folder.File("p.txt") + " --predictive --names", &messages), 0) << messages;
    const std::vector<StreamConfig> configs = StreamConfigs(ReadFile(folder.File("p.mp4")));
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].objectType, 2);
    // Only the version 2 layout has a predictive bit, and here it must be set.
    EXPECT_EQ(ReadBifsConfig(configs[0].specific, true),
              "mesh 0 predictive 1 node 10 route 10 proto 10 command 1 pixel 1 size 1 320x240");
}

TEST(SceneTool, FailureLeavesNothingThatLooksComplete) {
    TempFolder folder;
    // The first line is valid and the error comes on the second, so the run fails after a good
    // start.
    WriteText(folder.File("bad.txt"), "Group {}\nAT 10 Group { children [ Nothing {} ] }\n");
    std::string messages;
    EXPECT_NE(Scene(folder.File("bad.txt") + " --output-dir " + folder.File("units"), &messages), 0);
    EXPECT_NE(messages.find(folder.File("bad.txt") + ":2: Unrecognized node name"), std::string::npos) << messages;
    // Neither bad.mp4 nor the units folder may appear.
    EXPECT_EQ(RunCommand("ls " + folder.Path()), "bad.txt\n");
}

// Each side of --size is a whole number that fits the configuration's 16-bit
// field; anything else is refused, never wrapped or clamped.
TEST(SceneTool, SizeSidesArePositiveAndFitTheirField) {
    TempFolder folder;
    WriteText(folder.File("s.txt"), "Group {}\n");
    // The large values catch wrapping: 4294967297 is 2^32 + 1 and -4294967295 is 1 - 2^32, so both
    // become 1 in 32 bits, while 65536 becomes 0 in 16. A leading zero is still decimal: 0640 is
    // 640.
    const struct {
        const char* size;
        const char* configured;  // null: refused
    } cases[] = {
        {"65535x1", "65535x1"},      {"1x65535", "1x65535"},  {"0640x480", "640x480"},
        {"4294967297x4294967297", nullptr}, {"-4294967295x1", nullptr}, {"+3x+3", nullptr},
        {"65536x1", nullptr},        {"0x5", nullptr},        {"3x", nullptr},
        {"x3", nullptr},             {"3x3x3", nullptr},      {"3 x3", nullptr},
        {"3X3", nullptr},
    };
    for (const auto& c : cases) {
        const std::string movie = folder.File("s.mp4");
        // Removes the movie of the previous case, which would otherwise look like output of a
        // refused run.
        std::remove(movie.c_str());
        std::string messages;
        // The quotes keep a size with a space in it, such as 3 x3, one argument of the shell
        // command.
        const int status = Scene(folder.File("s.txt") + " --size '" + c.size + "'", &messages);
        if (!c.configured) {
            EXPECT_EQ(status, 2) << c.size;
            // rfind from position 0 matches only at the start, so the refusal has to be the first
            // thing printed.
            EXPECT_EQ(messages.rfind(std::string("zarvel-scene: --size takes WIDTHxHEIGHT, each side a whole number "
                                                 "from 1 to 65535, not '") + c.size + "'\n", 0),
                      0u)
                << messages;
            EXPECT_TRUE(ReadFile(movie).empty()) << c.size;
            continue;
        }
        ASSERT_EQ(status, 0) << c.size << ": " << messages;
        const std::vector<StreamConfig> configs = StreamConfigs(ReadFile(movie));
        ASSERT_EQ(configs.size(), 1u) << c.size;
        EXPECT_EQ(ReadBifsConfig(configs[0].specific, false),
                  std::string("node 10 route 10 command 1 pixel 1 size 1 ") + c.configured);
    }
}

TEST(SceneTool, Arguments) {
    std::string messages;
    EXPECT_NE(Scene("", &messages), 0);
    EXPECT_NE(messages.find("no scene text given"), std::string::npos) << messages;
    // The message must be about --size, not about opening x.txt, so the option has to be judged
    // first.
    EXPECT_NE(Scene("--size 3 x.txt", &messages), 0);
    EXPECT_NE(messages.find("--size takes WIDTHxHEIGHT"), std::string::npos) << messages;
    EXPECT_NE(Scene("/nonexistent/x.txt", &messages), 0);
    EXPECT_EQ(Scene("--help", &messages), 0);
    // RunTool merges both output streams, so this holds whichever one carries the usage text.
    EXPECT_EQ(messages.rfind("usage: zarvel-scene SCENE", 0), 0u) << messages;
    EXPECT_NE(messages.find("--predictive"), std::string::npos) << messages;
    EXPECT_EQ(Scene("--bogus x.txt", &messages), 2);
}

}  // namespace
}  // namespace zv::test
