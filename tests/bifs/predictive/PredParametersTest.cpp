#include "bifs/predictive/PredParameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bifs/SceneLexer.h"
#include "bifs/predictive/PredictiveErrors.h"
#include "tests/bifs/predictive/MemoryFiles.h"

namespace {

using Ints = std::vector<std::int32_t>;

struct SideFile {
    const char* text;
    std::int32_t count;
    Ints positions;   // expected, or
    Ints intervals;
    const char* error;  // the exact error line
};

// Parses text; returns the error line printed (empty on success).
std::string ParseText(const std::string& text, std::int32_t count, PredParameters& parameters) {
    RefPtr<MemoryInputStream> input = MakeRef<MemoryInputStream>(text);
    testing::internal::CaptureStderr();
    try {
        PredictiveParser(*input, parameters, count).Parse();
    } catch (const PredictiveParserError&) {
        std::string printed = testing::internal::GetCapturedStderr();
        return printed.empty() ? "(nothing printed)" : printed;
    }
    return testing::internal::GetCapturedStderr();
}

TEST(PredictiveParser, SideFilesGivePositionsIntervalsOrTheErrorLine) {
    const SideFile cases[] = {
        {"PredictiveParams { IPPolicy 0 ArrayQP { } }", 5, {0, -1}, {0}, nullptr},
        {"PREDICTIVEPARAMS [ ipPolicy 0 InitialArrayQP [ ] ]", 5, {0, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } }", 0, {0}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 30 [ ] }", 35, {0, 10, 20, 30, -1},
         {10, 10, 10, 10}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } }", 35, {0, 10, 20, 30, -1}, {10, 10, 10, 10},
         nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } }", 30, {0, 10, 20, -1}, {10, 10, 10}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 10 [ ArrayQP { IntraInterval 15 } }", 40,
         {0, 10, 25, -1}, {10, 15, 15}, nullptr},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 }\n"
         "INTRA 20 [ ArrayQP { IntraInterval 20 }\nINTRA 60 [ ] }\n",
         70, {0, 10, 20, 40, 60, -1}, {10, 10, 20, 20, 20}, nullptr},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] INTRA 7 [ ] }", 10, {0, 3, 7, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 10 [ ] }", 10, {0, 10}, {0}, nullptr},
        // The last line, without a line feed, keeps its words.
        {"PredictiveParams {\r\n  IPPolicy 2\n\tArrayQP { }\nINTRA 4 [ ] }", 6, {0, 4, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 12abc [ ] }", 20, {0, 12, -1}, {0}, nullptr},

        {"", 5, {}, {}, "[ERROR]  looking for PredictiveParams {\t(at line 0)\n"},
        {"Predictive { IPPolicy 0 }", 5, {}, {}, "[ERROR]  looking for PredictiveParams {\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } } }", 5, {}, {},
         "[ERROR]  does not end properly! }\t(at line 1)\n"},
        {"PredictiveParams {\nPolicy 0", 5, {}, {}, "[ERROR]  looking for IPPolicy <value> \t(at line 2)\n"},
        {"PredictiveParams { IPPolicy x", 5, {}, {}, "[ERROR]  looking for IPPolicy <value> \t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 3", 5, {}, {}, "[ERROR]  IPPolicy <value> is 0 1 2\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 0 ArrayQP{ } }", 5, {}, {}, "[ERROR]  looking for closing }\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 0 , ArrayQP { } }", 5, {}, {}, "[ERROR]  looking for closing }\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 0 ArrayQP x } }", 5, {}, {}, "[ERROR]  looking for ArrayQP { \t(at line 1)\n"},
        {"PredictiveParams {\nIPPolicy 1\nArrayQP {\n}\n", 5, {}, {},
         "[ERROR]  looking for intraInterval <value> \t(at line 4)\n"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval } }", 5, {}, {},
         "[ERROR]  looking for intraInterval <value> \t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 0 ArrayQP { IntraInterval 10 } }", 5, {}, {},
         "[ERROR]  looking for closing }\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { IntraInterval 10 } }", 5, {}, {},
         "[ERROR]  looking for closing }\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } ]", 5, {0, -1}, {0}, nullptr},
        {"PredictiveParams { IPPolicy 0 ArrayQP { } x", 5, {}, {}, "[ERROR]  looking for closing }\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA x", 5, {}, {}, "[ERROR] INTRA <value>\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 x", 5, {}, {},
         "[ERROR]  looking for [ after INTRA <value>\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ x", 5, {}, {},
         "[ERROR]  looking for closing }\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 25 [ ] }", 40, {}, {},
         "[ERROR]  value  != 0[intraInterval]\t(at line 1)\n"},
        // Refused where a position check would divide by zero or the list
        // would not advance, fill memory, or break the run order.
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 0 } INTRA 20 [ ] }", 40, {}, {},
         "[ERROR]  intraInterval <value> must be above 0\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval -5 } }", 40, {}, {},
         "[ERROR]  intraInterval <value> must be above 0\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 1 } INTRA 2000000000 [ ] }", 40, {}, {},
         "[ERROR]  INTRA <value> outside the field's values\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 11 [ ] }", 10, {}, {},
         "[ERROR]  INTRA <value> outside the field's values\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 7 [ ]\nINTRA 3 [ ] }", 10, {}, {},
         "[ERROR]  INTRA <value> does not follow the previous position\t(at line 2)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 0 [ ] }", 10, {}, {},
         "[ERROR]  INTRA <value> does not follow the previous position\t(at line 1)\n"},
        {"PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 99999999999 [ ] }", 10, {}, {},
         "[ERROR] INTRA <value>\t(at line 1)\n"},
    };
    for (const SideFile& c : cases) {
        SCOPED_TRACE(c.text);
        PredParameters parameters;
        const std::string printed = ParseText(c.text, c.count, parameters);
        if (c.error) {
            EXPECT_EQ(printed, c.error);
            continue;
        }
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(parameters.Finished());
        EXPECT_EQ(parameters.Cursor(), 0);
        EXPECT_EQ(parameters.Positions(), c.positions);
        EXPECT_EQ(parameters.Intervals(), c.intervals);
    }
}

TEST(PredictiveParser, PositionsBeforeAFailedCheckStay) {
    PredParameters parameters;
    ParseText("PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 10 } INTRA 25 [ ] }", 40, parameters);
    EXPECT_EQ(parameters.Positions(), (Ints{0, 10, 20, 30}));
}

TEST(PredictiveParser, EachParseStartsAfresh) {
    // A parse that stops in the middle of a line leaves nothing for the next.
    PredParameters first;
    EXPECT_NE(ParseText("PredictiveParams { IPPolicy 7 INTRA 3 [ ] }\nmore", 5, first), "");
    PredParameters second;
    EXPECT_EQ(ParseText("PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] }", 5, second), "");
    EXPECT_EQ(second.Positions(), (Ints{0, 3, -1}));
    PredParameters third;
    EXPECT_EQ(ParseText("PredictiveParams {\nIPPolicy 9", 5, third), "[ERROR]  IPPolicy <value> is 0 1 2\t(at line 2)\n");
}

TEST(PredictiveParser, LongLinesKeepTheirWords) {
    // More than one read of the stream: "INTRA 123" must not become "INTRA 12" and "3".
    std::string text = "PredictiveParams { IPPolicy 2 ArrayQP { } ";
    Ints positions{0};
    for (int p = 3; text.size() < 600; p += 3) {
        text += "INTRA " + std::to_string(p) + " [ ] ";
        positions.push_back(p);
    }
    text += "}\nx";
    PredParameters parameters;
    EXPECT_EQ(ParseText(text, 1000, parameters), "[ERROR]  does not end properly! }\t(at line 2)\n");
    EXPECT_EQ(parameters.Positions(), positions);
}

TEST(PredParameters, WalksRunsAndIntervals) {
    PredParameters p;
    p.SetPolicy(1);
    p.SetValue(10);
    p.AddIntra(20);
    p.SetValue(5);
    p.AddIntra(30);
    p.Finish(36);
    EXPECT_EQ(p.Positions(), (Ints{0, 10, 20, 25, 30, 35, -1}));
    EXPECT_EQ(p.Intervals(), (Ints{10, 10, 5, 5, 5, 5}));
    EXPECT_EQ(p.NextIntra(), 10);
    EXPECT_EQ(p.ValueAt(0), 10);
    EXPECT_EQ(p.NextIntra(), 20);
    EXPECT_EQ(p.NextIntra(), 25);
    EXPECT_EQ(p.ValueAt(20), 5);
    EXPECT_EQ(p.ValueAt(10), 10);
    EXPECT_EQ(p.NextIntra(), 30);
    EXPECT_EQ(p.NextIntra(), 35);
    EXPECT_EQ(p.NextIntra(), -1);
    EXPECT_EQ(p.NextIntra(), -1);
    p.Rewind();
    EXPECT_EQ(p.NextIntra(), 10);
    p.AddIntra(20);  // at or before the current position: nothing
    EXPECT_EQ(p.Positions().size(), 7u);
}

TEST(ReadPredParams, OpensTheSideFileBesideTheScene) {
    SceneLexer& lexer = TheSceneLexer();
    RefPtr<MemoryFactory> factory = MakeRef<MemoryFactory>();
    factory->files["scenes/keys.prd"] = "PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 2 [ ] }\n";
    lexer.SetStreamFactory(factory.get());
    RefPtr<MemoryInputStream> scene = MakeRef<MemoryInputStream>("Group { }");
    lexer.Attach(scene.get(), "scenes/main.txt");

    PredParameters parameters;
    ReadPredParams("keys", 4, &parameters);
    EXPECT_EQ(parameters.Positions(), (Ints{0, 2, -1}));
    EXPECT_EQ(factory->asked.back(), "scenes/keys.prd");

    PredParameters missing;
    EXPECT_THROW(ReadPredParams("absent", 4, &missing), PredictiveParserError);
    EXPECT_EQ(factory->asked.back(), "scenes/absent.prd");
    const std::size_t asked = factory->asked.size();
    PredParameters outside;
    EXPECT_THROW(ReadPredParams("../keys", 4, &outside), PredictiveParserError);
    EXPECT_EQ(factory->asked.size(), asked);  // never opened
    lexer.ReleaseInput();
    lexer.ReleaseStreamFactory();
}

}  // namespace
