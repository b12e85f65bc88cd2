// Size operands: the unit comes from the last character alone, k and m record products wrap
// in 32 bits, and results of 0 or below fall back to the option's default.
#include "start/start.h"

#include "run/settings.h"

#include <gtest/gtest.h>

#include "run/exit_status.h"
#include "support/test_support.h"

namespace {

// The suffix scales the number to KB, so 2m gives 2 * 1024 = 2048 and 3G gives 3 * 1048576 =
// 3145728. A number of 0 or below gives 512 whatever the previous size, while an operand without
// digits takes the previous size as its number and still applies the suffix.
TEST(SizeOperands, FileSizeOfMinusS)
{
    struct case_ {
        const char* name;
        const char* operand;
        // Used as the number when the operand has no digits: xg with 2 gives 2 * 1048576 =
        // 2097152. The two fallback rows pass 77, so their 512 cannot be mistaken for the previous
        // size.
        long long previous;
        // Either a size in KB or SIZE_TOO_LARGE. The top size is 2^53 - 1 KB, since its 2^63 -
        // 1024 bytes still fit in 63 bits and one KB more makes 2^63. The m row reaches that limit
        // as 2^43 * 2^10, the g row as 2^33 * 2^20.
        long long kilobytes;
    } cases[] = {
        {"plain number is KB", "100", 512, 100},
        {"k suffix is KB", "100k", 512, 100},
        {"K suffix is KB", "100K", 512, 100},
        {"m suffix", "2m", 512, 2048},
        {"g suffix", "1g", 512, 1048576},
        {"G suffix", "3G", 512, 3145728},
        {"zero falls back", "0", 77, 512},
        {"negative falls back", "-5", 77, 512},
        {"no number keeps previous and applies m", "m", 512, 524288},
        {"no number keeps previous and applies g", "xg", 2, 2097152},
        {"no number and no suffix keeps previous", "abc", 300, 300},
        {"empty operand keeps previous", "", 300, 300},
        {"only the last character counts", "4m0", 512, 4},
        {"leading blanks and sign", "  +8m", 512, 8192},
        {"64-bit g product", "4096g", 512, 4294967296LL},
        // Byte counts past 63 bits, and digits strtoll saturates, are refused.
        {"largest size whose bytes fit", "9007199254740991", 512, MAX_KILOBYTES},
        {"2^53 KB", "9007199254740992", 512, SIZE_TOO_LARGE},
        {"2^53 KB through m", "8796093022208m", 512, SIZE_TOO_LARGE},
        {"2^53 KB through g", "8589934592g", 512, SIZE_TOO_LARGE},
        {"g product past 64 bits", "17592186044416g", 512, SIZE_TOO_LARGE},
        {"m applied to a large previous size", "m", MAX_KILOBYTES, SIZE_TOO_LARGE},
        {"saturated digits", "99999999999999999999", 512, SIZE_TOO_LARGE},
        {"saturated negative digits", "-99999999999999999999", 512, SIZE_TOO_LARGE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_size_operand(c.operand, c.previous), c.kilobytes) << c.name;
}

// Unlike the file size, the result is in bytes: 64 and 64k both give 64 * 1024 = 65536. The
// fallback is in bytes too and is returned unscaled.
TEST(SizeOperands, RecordSizeOfMinusRYQ)
{
    struct case_ {
        const char* name;
        const char* operand;
        long long fallback;
        // Saturated digits have to be refused before the 32-bit product is taken.
        // 99999999999999999999k saturates at 2^63 - 1, whose product with 1024 wraps to -1024, and
        // that alone would give the fallback 4096 instead of SIZE_TOO_LARGE.
        long long bytes;
    } cases[] = {
        {"plain number is KB", "64", 4096, 65536},
        {"k suffix", "64k", 4096, 65536},
        {"m suffix", "1m", 4096, 1048576},
        {"g suffix is 64-bit", "1g", 4096, 1073741824},
        {"g product beyond 32 bits", "16g", 4096, 17179869184LL},
        {"zero falls back", "0", 4096, 4096},
        {"fallback of -q", "0", 16777216, 16777216},
        {"negative falls back", "-1k", 4096, 4096},
        {"no digits gives 0 and falls back", "k", 4096, 4096},
        // 2048m = 2^31 bytes: wraps to -2^31 in 32 bits, so the fallback applies.
        {"m product wraps negative", "2048m", 4096, 4096},
        // 4097m = 2^32 + 2^20: wraps to 2^20.
        {"m product wraps positive", "4097m", 4096, 1048576},
        // 4194304k = 2^32: wraps to 0.
        {"k product wraps to zero", "4194304k", 4096, 4096},
        // The plain product is 64-bit and does not wrap.
        {"plain product is 64-bit", "4194304", 4096, 4294967296LL},
        {"empty operand has no suffix", "", 4096, 4096},
        // 2^53 KB wrapped to 0 bytes and then fell back to 4096.
        {"plain product past 63 bits", "9007199254740992", 4096, SIZE_TOO_LARGE},
        {"g product past 63 bits", "8589934592g", 4096, SIZE_TOO_LARGE},
        {"saturated digits", "99999999999999999999k", 4096, SIZE_TOO_LARGE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_size_operand(c.operand, c.fallback), c.bytes) << c.name;
}

// There is no previous size or fallback here: a result below 4, be it a small number, 0 or a
// wrapped product, is raised to 4 KB. A size whose bytes do not fit in 63 bits is still refused.
TEST(SizeOperands, BoundSizeOfMinusNG)
{
    struct case_ {
        const char* name;
        const char* operand;
        long long kilobytes;
    } cases[] = {
        {"below 4 gives 4", "1", 4},
        {"2 gives 4", "2", 4},
        {"zero gives 4", "0", 4},
        {"plain is KB", "100", 100},
        {"k is KB", "100k", 100},
        {"m suffix", "1m", 1024},
        {"g suffix", "2g", 2097152},
        // 2097152m = 2^31 KB: the m product wraps negative and is raised to 4.
        {"m product wraps in 32 bits", "2097152m", 4},
        {"g product is 64-bit", "4096g", 4294967296LL},
        {"2^53 KB", "9007199254740992", SIZE_TOO_LARGE},
        {"2^53 KB through g", "8589934592g", SIZE_TOO_LARGE},
        {"saturated digits", "99999999999999999999", SIZE_TOO_LARGE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bound_size_operand(c.operand), c.kilobytes) << c.name;
}

// Decimal digits are read after optional blanks and a sign, up to the first other character, so
// 0x10 gives the 0 before the x. Text without digits also gives 0, which a caller cannot tell from
// a real 0 by the value.
TEST(SizeOperands, LeadingInteger)
{
    struct case_ {
        const char* name;
        const char* operand;
        long long value;
    } cases[] = {
        {"digits", "42", 42},
        {"digits then text", "42abc", 42},
        {"blanks and minus", "  -7", -7},
        {"no digits", "abc", 0},
        {"empty", "", 0},
        {"not hexadecimal", "0x10", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leading_integer(c.operand), c.value) << c.name;
}

// The real binary: each overflowing size, count or multiplier is refused with the status of bad
// sizes before anything is written; a row of 0 KB/s with status 0 was the old ending.
TEST(SizeOperands, OverflowingOperandsEndTheRunWithTheBadSizeStatus)
{
    auto too_large = [](const char* operand, const char* option) {
        return std::string("Error: size ") + operand + " of " + option +
               " is too large: its byte count must fit in 63 bits\n";
    };
    // The range text differs by option. For -S it ends at 4194303, as 4194303 * 1024 = 4294966272
    // bytes still fit in 32 bits and 4194304 * 1024 is 2^32.
    auto out_of_range = [](const char* operand, const char* option, const char* range) {
        return std::string("Error: operand ") + operand + " of " + option + " is out of range: " + range + "\n";
    };
    struct case_ {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"-s 2^53 KB", {"-s", "9007199254740992"}, too_large("9007199254740992", "-s")},
        {"-s through g", {"-s", "8589934592g"}, too_large("8589934592g", "-s")},
        {"-s saturated", {"-s", "99999999999999999999"}, too_large("99999999999999999999", "-s")},
        {"-n 2^53 KB", {"-n", "9007199254740992"}, too_large("9007199254740992", "-n")},
        {"-g through g", {"-g", "8589934592g"}, too_large("8589934592g", "-g")},
        {"-r past 63 bits", {"-r", "9007199254740992"}, too_large("9007199254740992", "-r")},
        {"-y through g", {"-y", "8589934592g"}, too_large("8589934592g", "-y")},
        {"-q saturated", {"-q", "99999999999999999999"}, too_large("99999999999999999999", "-q")},
        {"-S past 32 bits of bytes", {"-S", "4194304"}, out_of_range("4194304", "-S", "0 to 4194303")},
        {"-S negative", {"-S", "-1"}, out_of_range("-1", "-S", "0 to 4194303")},
        {"-L past int", {"-L", "2147483648"}, out_of_range("2147483648", "-L", "-2147483648 to 2147483647")},
        {"-j saturated", {"-j", "99999999999999999999"},
         out_of_range("99999999999999999999", "-j", "-9223372036854775808 to 9223372036854775807")},
        {"-+x past int", {"-+x", "4294967298"}, out_of_range("4294967298", "-+x", "-2147483648 to 2147483647")},
    };
    for (const auto& c : cases) {
        // Each row gets its own directory, so the check for entries below sees the traces of this
        // run alone.
        tamrok_test::scoped_temp_dir dir;
        std::vector<std::string> args = c.args;
        // -f goes last because the path pushed after the loop is its value.
        for (const char* more : {"-i", "0", "-f"})
            args.push_back(more);
        args.push_back(dir.file("file"));
        tamrok_test::run_result outcome = tamrok_test::run_tamrok(dir.path(), args, 60);
        // A failure here ends the whole test, not just the row: the exit status means something
        // only after a normal exit, not after a signal or the 60 second limit.
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, EXIT_SIZE_TOO_LARGE) << c.name;
        EXPECT_EQ(outcome.out, "") << c.name;
        EXPECT_EQ(outcome.err, c.message) << c.name;
        // The program runs inside this directory and its captured output lies elsewhere, so an
        // entry here could only be something the run created.
        EXPECT_TRUE(dir.entries().empty()) << c.name;
    }
}

}  // namespace
