#include <gtest/gtest.h>

#include "bifs/TextString.h"

TEST(BitsNeeded, Widths) {
    EXPECT_EQ(BitsNeeded(0), 0);
}
