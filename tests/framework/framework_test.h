// Shared fixture: every test runs with the log captured and ends with as many
// live engine-library blocks as it began with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FrameworkAPI/Framework.h"
#include "engines/zarv4e/Zarv4E_os.h"
#include "engines/zarv4e/Zarv4E_testing.h"

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        zv4e_test_CaptureLog(1);
        zv4e_test_SetLogLevel(0, 0);
        zv4e_test_SetMessageAnswer(1);
        _live_at_start = zv4e_test_LiveBlocks();
    }
    void TearDown() override {
        zv4e_test_FailAllocations(0, 0);
        EXPECT_EQ(zv4e_test_LiveBlocks(), _live_at_start) << "engine-library blocks leaked";
        zv4e_test_CaptureLog(0);
    }

    static std::string Log() { return zv4e_test_CapturedLog(); }
    // The line an assertion of the framework source file prints.
    static std::string AssertionLine(const char* file, int line, const char* text) {
        return std::string(FRAMEWORK_SOURCE_DIR) + "/" + file + ":" + std::to_string(line) +
               ": ASSERTION FAILURE: \"" + text + "\"\n";
    }
    // Fails only the next allocation call.
    static void FailNextAllocation() { zv4e_test_FailAllocations(1, 1); }

    std::int64_t _live_at_start = 0;
};

// Prints status words in hex.
struct Hex {
    int value;
    bool operator==(const Hex&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Hex& h) {
    return os << "0x" << std::hex << (h.value & 0xFFFF) << std::dec;
}
inline Hex H(int word) { return Hex{word & 0xFFFF}; }
