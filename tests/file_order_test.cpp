// The tool's one order of a folder's files: digit runs by value, the same
// list from every command that reads a folder.
#include "records_io.h"
#include "report_model.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane::cli {
namespace {

TEST(FileOrder, DigitRunsGoByValue)
{
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"ccd2.bin", "ccd10.bin"},
        {"ccd9.bin", "ccd10.bin"},
        {"result1.bin", "result2.bin"},
        {"a1b2", "a1b10"},
        {"ccd", "ccd0"},
        {"ccd0", "ccd1"},
        {"ccd007", "ccd8"},                                          // leading zeros do not count
        {"ccd01", "ccd1"},                                           // equal values: byte-wise, never equivalent
        {"ccd99999999999999999999", "ccd100000000000000000000"},     // beyond 64 bits
        {"ccd1.bin", "ccd1a.bin"},                                   // '.' before 'a'
        {"ccd-1", "ccd0"},                                           // '-' before any digit
        {"ccd9", "ccda"},                                            // digits before letters
        {"B.bin", "a.bin"},                                          // bytes, not letters: upper case first
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(nameOrderLess(c.before, c.after)) << c.before << " before " << c.after;
        EXPECT_FALSE(nameOrderLess(c.after, c.before)) << c.after << " after " << c.before;
    }
}

// std::sort needs a strict weak ordering; with the byte-wise tie the order
// is total: of two different names one goes first.
TEST(FileOrder, IsAStrictTotalOrderOnHostileNames)
{
    std::mt19937 random(7);
    const std::string alphabet = "0019a._-\xff";
    std::vector<std::string> names;
    for (int n = 0; n < 70; ++n) {
        std::string name;
        const int length = static_cast<int>(random() % 7);
        for (int k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
        names.push_back(name);
    }
    for (const std::string& a : names) {
        EXPECT_FALSE(nameOrderLess(a, a)) << a;
        for (const std::string& b : names) {
            if (a != b) {
                EXPECT_NE(nameOrderLess(a, b), nameOrderLess(b, a)) << a << " / " << b;
            }
            if (!nameOrderLess(a, b)) continue;
            for (const std::string& c : names) {
                if (nameOrderLess(b, c)) {
                    EXPECT_TRUE(nameOrderLess(a, c)) << a << " < " << b << " < " << c;
                }
            }
        }
    }
}

// The commands that take a folder (expandInputs) and the review page's
// board folders (boardFilesIn) list it alike, so the first camera, the
// stage-two reference, is the same in every command.
TEST(FileOrder, EveryCommandListsAFolderAlike)
{
    for (const char* name : {"ccd10.bin", "ccd2.bin", "ccd1.bin", "ccd01.bin", "CCD3.bin"}) {
        test::writeBytes(std::string("board/learn/stage2/") + name, "x");
    }
    std::filesystem::create_directories("board/learn/stage2/ccd0");  // a folder is no record file
    const std::vector<std::string> expected = {"board/learn/stage2/CCD3.bin", "board/learn/stage2/ccd01.bin",
                                               "board/learn/stage2/ccd1.bin", "board/learn/stage2/ccd2.bin",
                                               "board/learn/stage2/ccd10.bin"};
    EXPECT_EQ(expandInputs({"board/learn/stage2"}), expected);
    const BoardFiles board = boardFilesIn("board");
    ASSERT_EQ(board.learn.size(), 1u);
    EXPECT_EQ(board.learn[0].second, expected);
}

}  // namespace
}  // namespace corvane::cli
