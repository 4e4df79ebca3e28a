/*
 * Checks how a side file of predictive parameters becomes a list of intra positions and intervals.
 * PredictiveParser reads the text from a stream and fills a PredParameters, or throws a
 * PredictiveParserError whose text names the file and, unless the file is empty, the line. The
 * finished list is then walked with NextIntra from the front, and Rewind starts the walk again.
 * ReadPredParams adds the step before this: it finds the side file beside the scene that the lexer
 * has open.
 */
#include "bifs/predictive/PredParameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bifs/SceneLexer.h"
#include "bifs/predictive/PredictiveErrors.h"
#include "tests/bifs/predictive/MemoryFiles.h"

namespace {

using Ints = std::vector<std::int32_t>;

// One side file and what parsing it must give: either both lists or the error line.
struct SideFile {
    const char* text;
    // Number of values in the field. Positions produced by an interval stay below it, and an INTRA
    // position may equal it but not pass it.
    std::int32_t count;
    // Starts with the intra value at 0. In the expected lists a closing -1 stands when the last
    // position is below count; INTRA 10 over 10 values gives {0, 10} without it.
    Ints positions;   // expected, or
    // Under policy 1 one interval for each position, the -1 left out; under policies 0 and 2 a
    // single 0.
    Ints intervals;
    // Null when the text must parse.
    const char* error;  // the exact error line
};

// Parses text as "keys.prd"; returns the error (empty on success). Nothing
// goes to standard error: the compiler reports the error once.
std::string ParseText(const std::string& text, std::int32_t count, PredParameters& parameters) {
    RefPtr<MemoryInputStream> input = MakeRef<MemoryInputStream>(text);
    // The capture starts before the parser is built and ends after the catch, so it covers the
    // failing parses as well.
    testing::internal::CaptureStderr();
    std::string error;
    try {
        PredictiveParser(*input, parameters, count, "keys.prd").Parse();
    } catch (const PredictiveParserError& e) {
        error = e.what();
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    // Output on standard error replaces the result, which makes the comparison in the caller fail
    // and shows what was printed.
    return printed.empty() ? error : "printed: " + printed;
}

TEST(PredictiveParser, SideFilesGivePositionsIntervalsOrTheErrorLine) {
    // The first rows show what is accepted: keywords in either case, [ in place of {, and an
    // interval with or without INTRA lines. When the interval changes at an INTRA, the next
    // position is the next multiple of the new one: from 10 to 15 at position 10 gives 15 and 30,
    // and from 4 to 3 at position 8 gives 9 and 12. The later rows give the exact error for each
    // refused text.
    const SideFile cases[] = {
        {"PredictiveParams { IPPolicy 0 ArrayQP { } }", 5, {0, -1}, {0}, nullptr},
        {"PREDICTIVEPARAMS [ ipPolicy 0 InitialArrayQP [ ] ]", 5, {0, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } }", 0, {0}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 30 [ ] }", 35, {0, 10, 20, 30, -1},
         {10, 10, 10, 10}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } }", 35, {0, 10, 20, 30, -1}, {10, 10, 10, 10},
         nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } }", 30, {0, 10, 20, -1}, {10, 10, 10}, nullptr},
        // Intra values at the multiples of the interval in force, as a decoder counts them.
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 10 [ ArrayQP { IntraInterval 15 } }", 40,
         {0, 10, 15, 30, -1}, {10, 15, 15, 15}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 4 } INTRA 8 [ ArrayQP { IntraInterval 3 } }", 14,
         {0, 4, 8, 9, 12, -1}, {4, 4, 3, 3, 3}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 }\n"
         "INTRA 20 [ ArrayQP { IntraInterval 20 }\nINTRA 60 [ ] }\n",
         70, {0, 10, 20, 40, 60, -1}, {10, 10, 20, 20, 20}, nullptr},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] INTRA 7 [ ] }", 10, {0, 3, 7, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 10 [ ] }", 10, {0, 10}, {0}, nullptr},
        // The last line, without a line feed, keeps its words.
        {"PredictiveParams {\r\n  IPPolicy 2\n\tArrayQP { }\nINTRA 4 [ ] }", 6, {0, 4, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 12abc [ ] }", 20, {0, 12, -1}, {0}, nullptr},

        {"", 5, {}, {}, "keys.prd: empty file, looking for PredictiveParams {"},
        {"Predictive { IPPolicy 0 }", 5, {}, {}, "keys.prd:1: looking for PredictiveParams {"},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } } }", 5, {}, {},
         "keys.prd:1: does not end properly! }"},
        {"PredictiveParams {\nPolicy 0", 5, {}, {}, "keys.prd:2: looking for IPPolicy <value>"},
        {"PredictiveParams { IPPolicy x", 5, {}, {}, "keys.prd:1: looking for IPPolicy <value>"},
        {"PredictiveParams { IPPolicy 3", 5, {}, {}, "keys.prd:1: IPPolicy <value> is 0 1 2"},
        {"PredictiveParams { IPPolicy 0 ArrayQP{ } }", 5, {}, {}, "keys.prd:1: looking for closing }"},
        {"PredictiveParams { IPPolicy 0 , ArrayQP { } }", 5, {}, {}, "keys.prd:1: looking for closing }"},
        {"PredictiveParams { IPPolicy 0 ArrayQP x } }", 5, {}, {}, "keys.prd:1: looking for ArrayQP {"},
        {"PredictiveParams {\nIPPolicy 1\nArrayQP {\n}\n", 5, {}, {},
         "keys.prd:4: looking for intraInterval <value>"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval } }", 5, {}, {},
         "keys.prd:1: looking for intraInterval <value>"},
        {"PredictiveParams { IPPolicy 0 ArrayQP { IntraInterval 10 } }", 5, {}, {},
         "keys.prd:1: looking for closing }"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { IntraInterval 10 } }", 5, {}, {},
         "keys.prd:1: looking for closing }"},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } ]", 5, {0, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } x", 5, {}, {}, "keys.prd:1: looking for closing }"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA x", 5, {}, {}, "keys.prd:1: INTRA <value>"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 x", 5, {}, {},
         "keys.prd:1: looking for [ after INTRA <value>"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ x", 5, {}, {},
         "keys.prd:1: looking for closing }"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 25 [ ] }", 40, {}, {},
         "keys.prd:1: value  != 0[intraInterval]"},
        // Refused where a position check would divide by zero or the list
        // would not advance, fill memory, or break the run order.
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 0 } INTRA 20 [ ] }", 40, {}, {},
         "keys.prd:1: intraInterval <value> must be above 0"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval -5 } }", 40, {}, {},
         "keys.prd:1: intraInterval <value> must be above 0"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 1 } INTRA 2000000000 [ ] }", 40, {}, {},
         "keys.prd:1: INTRA <value> outside the field's values"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 11 [ ] }", 10, {}, {},
         "keys.prd:1: INTRA <value> outside the field's values"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 7 [ ]\nINTRA 3 [ ] }", 10, {}, {},
         "keys.prd:2: INTRA <value> does not follow the previous position"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 30 [ ]\nINTRA 20 [ ] }", 40, {}, {},
         "keys.prd:2: INTRA <value> does not follow the previous position"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 30 [ ] INTRA 30 [ ] }", 40, {}, {},
         "keys.prd:1: INTRA <value> does not follow the previous position"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 0 [ ] }", 40, {}, {},
         "keys.prd:1: INTRA <value> does not follow the previous position"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 0 [ ] }", 10, {}, {},
         "keys.prd:1: INTRA <value> does not follow the previous position"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 99999999999 [ ] }", 10, {}, {},
         "keys.prd:1: INTRA <value>"},
    };
    for (const SideFile& c : cases) {
        SCOPED_TRACE(c.text);
        PredParameters parameters;
        const std::string printed = ParseText(c.text, c.count, parameters);
        // After an error the lists are not compared; what they hold then is checked by the next
        // test.
        if (c.error) {
            EXPECT_EQ(printed, c.error);
            continue;
        }
        EXPECT_EQ(printed, "");
        // A successful parse leaves the list closed and the cursor at the front, ready for the
        // first NextIntra.
        EXPECT_TRUE(parameters.Finished());
        EXPECT_EQ(parameters.Cursor(), 0);
        EXPECT_EQ(parameters.Positions(), c.positions);
        EXPECT_EQ(parameters.Intervals(), c.intervals);
    }
}

TEST(PredictiveParser, PositionsBeforeAFailedCheckStay) {
    PredParameters parameters;
    ParseText("PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 25 [ ] }", 40, parameters);
    // INTRA 25 first fills in multiples of 10 until 25 is reached or passed, which adds 30, and
    // then fails as 25 is no multiple. The list is not closed, so it has no -1.
    EXPECT_EQ(parameters.Positions(), (Ints{0, 10, 20, 30}));
}

TEST(PredictiveParser, EachParseStartsAfresh) {
    // A parse that stops in the middle of a line leaves nothing for the next.
    PredParameters first;
    // Policy 7 is refused, so the rest of that line is left unread.
    EXPECT_NE(ParseText("PredictiveParams { IPPolicy 7 INTRA 3 [ ] }\nmore", 5, first), "");
    PredParameters second;
    EXPECT_EQ(ParseText("PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] }", 5, second), "");
    EXPECT_EQ(second.Positions(), (Ints{0, 3, -1}));
    PredParameters third;
    EXPECT_EQ(ParseText("PredictiveParams {\nIPPolicy 9", 5, third), "keys.prd:2: IPPolicy <value> is 0 1 2");
}

TEST(PredictiveParser, LongLinesKeepTheirWords) {
    // More than one read of the stream: "INTRA 123" must not become "INTRA 12" and "3".
    std::string text = "PredictiveParams { IPPolicy 2 ArrayQP { } ";
    Ints positions{0};
    // About 600 characters on a single line; the positions are multiples of 3 and stay far below
    // the count of 1000.
    for (int p = 3; text.size() < 600; p += 3) {
        text += "INTRA " + std::to_string(p) + " [ ] ";
        positions.push_back(p);
    }
    text += "}\nx";
    PredParameters parameters;
    EXPECT_EQ(ParseText(text, 1000, parameters), "keys.prd:2: does not end properly! }");
    EXPECT_EQ(parameters.Positions(), positions);
}

TEST(PredParameters, WalksRunsAndIntervals) {
    PredParameters p;
    p.SetPolicy(1);
    p.SetValue(10);
    // Adds the multiples of the interval in force up to the given position: 10 and 20 here, then
    // 25 and 30 with interval 5. Finish(36) adds 35 and the closing -1.
    p.AddIntra(20);
    p.SetValue(5);
    p.AddIntra(30);
    p.Finish(36);
    EXPECT_EQ(p.Positions(), (Ints{0, 10, 20, 25, 30, 35, -1}));
    EXPECT_EQ(p.Intervals(), (Ints{10, 10, 5, 5, 5, 5}));
    // The cursor starts on position 0, so the first call gives the second position.
    EXPECT_EQ(p.NextIntra(), 10);
    EXPECT_EQ(p.ValueAt(0), 10);
    EXPECT_EQ(p.NextIntra(), 20);
    EXPECT_EQ(p.NextIntra(), 25);
    // At the position of a change the new interval already holds, hence 5 at 20. Looking up a
    // value does not move the cursor: the next calls go on with 30.
    EXPECT_EQ(p.ValueAt(20), 5);
    EXPECT_EQ(p.ValueAt(10), 10);
    EXPECT_EQ(p.NextIntra(), 30);
    EXPECT_EQ(p.NextIntra(), 35);
    EXPECT_EQ(p.NextIntra(), -1);
    // At the end -1 is given again and again rather than reading past the list.
    EXPECT_EQ(p.NextIntra(), -1);
    p.Rewind();
    EXPECT_EQ(p.NextIntra(), 10);
    p.AddIntra(20);  // at or before the current position: nothing
    EXPECT_EQ(p.Positions().size(), 7u);
}

TEST(ReadPredParams, OpensTheSideFileBesideTheScene) {
    SceneLexer& lexer = TheSceneLexer();
    RefPtr<MemoryFactory> factory = MakeRef<MemoryFactory>();
    // The name asked for is the scene's directory, the given name and ".prd": "keys" beside
    // "scenes/main.txt" becomes "scenes/keys.prd".
    factory->files["scenes/keys.prd"] = "PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 2 [ ] }\n";
    lexer.SetStreamFactory(factory.get());
    RefPtr<MemoryInputStream> scene = MakeRef<MemoryInputStream>("Group { }");
    lexer.Attach(scene.get(), "scenes/main.txt");

    PredParameters parameters;
    ReadPredParams("keys", 4, &parameters);
    EXPECT_EQ(parameters.Positions(), (Ints{0, 2, -1}));
    EXPECT_EQ(factory->asked.back(), "scenes/keys.prd");

    PredParameters missing;
    // A side file that cannot be opened is reported with the same exception type as one that
    // cannot be parsed.
    EXPECT_THROW(ReadPredParams("absent", 4, &missing), PredictiveParserError);
    EXPECT_EQ(factory->asked.back(), "scenes/absent.prd");
    const std::size_t asked = factory->asked.size();
    PredParameters outside;
    // A name that leads out of the scene's directory is refused before the factory is asked, so
    // the number of requests stays the same.
    EXPECT_THROW(ReadPredParams("../keys", 4, &outside), PredictiveParserError);
    EXPECT_EQ(factory->asked.size(), asked);  // never opened
    // The lexer outlives this test, so it must let go of the stream and factory made here.
    lexer.ReleaseInput();
    lexer.ReleaseStreamFactory();
}

}  // namespace
