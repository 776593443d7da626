// The output side's buffer: a screen's bytes go out in one write, and what
// does not fit is never cut.
#include "console/terminal/output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OutputBuffer, RefusesWhatDoesNotFit)
{
    static output_buffer out;
    out.length = 0;
    std::string big(OUTPUT_BUFFER_SIZE - 1, 'x');
    EXPECT_TRUE(output_append(&out, big.data(), static_cast<int>(big.size())));
    EXPECT_FALSE(output_append(&out, "ab", 2));
    EXPECT_TRUE(output_append(&out, "a", 1));
    EXPECT_EQ(out.length, OUTPUT_BUFFER_SIZE);
}

}   // namespace
