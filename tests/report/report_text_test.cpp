// Text for fault handlers: numbers, and JSON strings that stay valid however
// they are cut.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "report/report_text.h"

namespace {

// Each call returns the ReportText, so calls chain. The hex width is only a minimum: 0x1234 at
// width 2 still prints all four digits. fixed4 rounds to four decimals, so 12.34567 gives 12.3457.
TEST(ReportText, NumbersAndFixedDecimals) {
    char buffer[256];
    ReportText out(buffer, sizeof buffer);
    out.u64(0).character(' ').u64(18446744073709551615ull).character(' ').i64(-42).character(' ');
    out.hex(0xAB, 4, true).character(' ').hex(0x1234, 2).character(' ');
    out.fixed4(12.34567).character(' ').fixed4(0).character(' ').fixed4(100);
    EXPECT_EQ(std::string(buffer), "0 18446744073709551615 -42 00AB 1234 12.3457 0.0000 100.0000");
    EXPECT_FALSE(out.overflowed);
}

// Each output must parse back as JSON to the expected text. max_chars cuts the source but an
// escape is never split, so a 4-character cut of "cut\\here" ends in one whole backslash. A cut
// through a multi-byte UTF-8 character, or a byte that is not UTF-8, becomes "?".
TEST(ReportText, JsonStringsStayValidWhenEscapedAndCut) {
    struct Case {
        const char* source;
        size_t max_chars;
        const char* parsed;
    };
    const Case cases[] = {
        {"plain", 64, "plain"},
        {"quote \" backslash \\ newline \n tab \t cr \r bell \a", 64,
         "quote \" backslash \\ newline \n tab \t cr \r bell \a"},
        {"cut\\here", 4, "cut\\"},
        {"caf\xC3\xA9", 4, "caf?"},  // a two-byte character cut in half
        {"caf\xC3\xA9", 5, "caf\xC3\xA9"},
        {"latin1 \xE9t\xE9", 64, "latin1 ?t?"},  // bytes that are not UTF-8
        {"", 64, ""},
    };
    for (const Case& c : cases) {
        char buffer[256];
        ReportText out(buffer, sizeof buffer);
        out.json_string(c.source, c.max_chars);
        EXPECT_EQ(json_parse(buffer).text, c.parsed) << c.source;
    }
}

// Eight bytes hold seven characters plus the terminator. The rest is dropped and overflowed is
// set.
TEST(ReportText, OverflowIsDroppedAndFlagged) {
    char buffer[8];
    ReportText out(buffer, sizeof buffer);
    out.text("0123456789");
    EXPECT_TRUE(out.overflowed);
    EXPECT_EQ(std::string(buffer), "0123456");
}

}  // namespace
