// The ".opt" file: its layout, a round trip, and malformed files that must be
// rejected whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CarvingFile.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

namespace {

// Returns the content as one string. A file that cannot be opened gives an empty string rather
// than an error, so a missing file shows up as a failed comparison in the caller.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Five flags and three handles whose values exercise the number format: 0.123456789 and
// 0.3333333333 have more than six digits, 1e-7 needs an exponent, and -0.5 carries a sign. The
// layout test spells out the text these values produce, so a change here must be repeated there.
CarvingRecord sampleRecord() {
    CarvingRecord r;
    r.filled = {true, false, true, true, false};
    // One handle per column, so the comma list below, which Eigen fills row by row, gives all x
    // first, then y, then z. Handle 0 is therefore (0.5, 0.25, 0.125), the first value of each
    // line.
    r.positions.resize(3, 3);
    r.positions << 0.5, 0.123456789, 1e-7,  //
        0.25, 0.75, 0.3333333333,           //
        0.125, -0.5, 2.0;
    r.scales.resize(3);
    r.scales << 1.0, 0.8123456, 1.4;
    return r;
}

// Runs parseCarvingFile on text and captures what it prints.
struct ParseResult {
    bool ok;
    std::string output;
};
// The arguments voxels and handles are the counts the text is expected to hold. The result goes
// into ok before the capture is closed, so that everything the parser prints is inside the
// captured text.
ParseResult parse(const std::string& text, int voxels, int handles, CarvingRecord& out) {
    std::istringstream in(text);
    testing::internal::CaptureStdout();
    bool ok = parseCarvingFile(in, voxels, handles, out);
    return {ok, testing::internal::GetCapturedStdout()};
}

}  // namespace

// The width comes from the texts of y and z alone. For (0.5, 0.25, 0.125) it is 5, the length of
// "0.125", so 0.5 gets two leading spaces and 0.25 one. For (0.123456, 1, 2) it is 1, and the
// longer x is written in full instead of being cut.
TEST(CarvingFile, PointRowPadsToTheLongerOfTheLastTwoCoordinates) {
    EXPECT_EQ(formatPointRow({0.5, 0.25, 0.125}), "  0.5  0.25 0.125");
    EXPECT_EQ(formatPointRow({0.123456, 1, 2}), "0.123456 1 2");  // a long first coordinate overflows
    EXPECT_EQ(formatPointRow({1, -2, 3}), " 1 -2  3");
    EXPECT_EQ(formatPointRow({1e-7, 0, 0}), "1e-07 0 0");
}

// Flags stand one per line, and a handle line is its padded point row followed by the unpadded
// scale. In the last row 0.333333 sets the width to 8, so 1e-07 gets three leading spaces and 2
// gets seven besides the separator.
TEST(CarvingFile, WritesTheLayoutLineByLine) {
    TempDir dir;
    const std::string path = dir.path() + "/a_50_0.opt";
    ASSERT_TRUE(writeCarvingFile(path, sampleRecord()));
    EXPECT_EQ(readAll(path),
              "balancing 5\n1\n0\n1\n1\n0\n"
              "handles 3\n"
              "  0.5  0.25 0.125 1\n"
              "0.123457 0.75 -0.5 0.812346\n"
              "   1e-07 0.333333        2 1.4\n");
    // No temporary is left beside it.
    EXPECT_EQ(entryCount(dir.path()), 1);
}

TEST(CarvingFile, RoundTripRestoresFlagsExactlyAndHandlesToSixDigits) {
    TempDir dir;
    const std::string path = dir.path() + "/a_50_0.opt";
    CarvingRecord r = sampleRecord();
    ASSERT_TRUE(writeCarvingFile(path, r));
    std::ifstream in(path);
    CarvingRecord back;
    // Parsed with the counts that were written, five voxels and three handles. The size checks
    // that follow are assertions because the loop indexes by them.
    ASSERT_TRUE(parseCarvingFile(in, 5, 3, back));
    EXPECT_EQ(back.filled, r.filled);
    ASSERT_EQ(back.positions.cols(), 3);
    ASSERT_EQ(back.scales.size(), 3);
    for (int j = 0; j < 3; ++j) {
        // Rounding to six significant digits changes a value by at most 5e-6 of its size, so the
        // bound scales with the value. For 0.123456789, written as 0.123457, the error is about
        // 2.1e-7 and the bound about 6.2e-7.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back.positions(k, j), r.positions(k, j), 5e-6 * std::abs(r.positions(k, j)));
        EXPECT_NEAR(back.scales(j), r.scales(j), 5e-6 * r.scales(j));
    }
}

TEST(CarvingFile, WriteFailureKeepsTheEarlierFile) {
    TempDir dir;
    const std::string path = dir.path() + "/a_50_0.opt";
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the write under test begins.
        std::ofstream(path) << "earlier content\n";
    }
    // A disk that fills up part-way through the text.
    CarvingRecord large = sampleRecord();
    // 5000 flags of two bytes each, digit and newline, make about 10000 bytes, well past the 1024
    // byte limit, so the write fails after part of the text has gone out.
    large.filled.assign(5000, true);
    // The lambda negates the result, so it returns true when the write reports failure, which the
    // test expects to see as status 0. The earlier content and the single directory entry then
    // show that neither a half-written target nor a temporary remains.
    const LimitedRun full = runWithFileSizeLimit(1024, [&] { return !writeCarvingFile(path, large); });
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(full.output, "I/O error\n");
    EXPECT_EQ(readAll(path), "earlier content\n");
    EXPECT_EQ(entryCount(dir.path()), 1);

    // A folder that does not exist fails at the start instead of part-way, and has to give the
    // same return value and message.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeCarvingFile(dir.path() + "/no/such/folder/x.opt", sampleRecord()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I/O error\n");
}

// Tokens may be split by tabs, blank lines or nothing but a space, and both sections may share a
// line. Text after the last expected scale is ignored, so "trailing words" neither fails the parse
// nor prints anything.
TEST(CarvingFile, AcceptsAnyWhiteSpaceLayout) {
    CarvingRecord out;
    ParseResult r = parse("balancing\t2 1\n\n 0 handles 1  0.5 0.25\n0.125   1.2 trailing words", 2, 1, out);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(out.filled, (std::vector<bool>{true, false}));
    EXPECT_EQ(out.positions.col(0), Eigen::Vector3d(0.5, 0.25, 0.125));
    EXPECT_EQ(out.scales(0), 1.2);
}

TEST(CarvingFile, MalformedFilesAreRejectedWhole) {
    // A well-formed section for the two handles the loop expects, so that cases ending in it are
    // wrong in their first part alone.
    const std::string handles = "handles 2\n0.5 0.5 0.5 1\n0.25 0.25 0.25 1.1\n";
    struct Case {
        const char* name;
        std::string text;
        // The complete expected output, including order and repetition. A wrong count does not end
        // the parse: with both counts wrong two messages appear, and a negative scale is still
        // reported after a wrong voxel count.
        const char* output;
    } cases[] = {
        {"empty file", "", "Error : opt file incorrect\nError : opt file incorrect\n"},
        {"wrong first keyword", "balance 3\n1\n1\n1\n" + handles,
         "Error : opt file incorrect\nError : opt file incorrect\n"},
        {"keyword case differs", "Balancing 3\n1\n1\n1\n" + handles,
         "Error : opt file incorrect\nError : opt file incorrect\n"},
        {"fewer voxels than the grid", "balancing 2\n0\n0\n" + handles, "Error : number of boxes incorrect\n"},
        {"more voxels than the grid", "balancing 4\n0\n0\n0\n0\n" + handles,
         "Error : number of boxes incorrect\n"},
        {"negative voxel count", "balancing -3\n" + handles, "Error : number of boxes incorrect\n"},
        {"both counts wrong", "balancing 2\n0\n0\nhandles 1\n0 0 0 1\n",
         "Error : number of boxes incorrect\nError : number of handles incorrect\n"},
        {"fewer handles", "balancing 3\n0\n0\n0\nhandles 1\n0 0 0 1\n", "Error : number of handles incorrect\n"},
        {"more handles", "balancing 3\n0\n0\n0\nhandles 3\n0 0 0 1\n0 0 0 1\n0 0 0 1\n",
         "Error : number of handles incorrect\n"},
        {"huge handle count", "balancing 3\n0\n0\n0\nhandles 99999999999\n0 0 0 1\n",
         "Error : number of handles incorrect\nError : opt file incorrect\n"},
        {"count not a number", "balancing three\n" + handles, "Error : opt file incorrect\n"},
        {"flag not 0 or 1", "balancing 3\n1\n2\n1\n" + handles, "Error : opt file incorrect\n"},
        {"flag is a word", "balancing 3\n1\nyes\n1\n" + handles, "Error : opt file incorrect\n"},
        {"truncated in the flags", "balancing 3\n1\n0\n", "Error : opt file incorrect\n"},
        {"missing handle section", "balancing 3\n1\n0\n1\n", "Error : opt file incorrect\n"},
        {"wrong second keyword", "balancing 3\n1\n0\n1\nhandle 2\n0.5 0.5 0.5 1\n0.25 0.25 0.25 1.1\n",
         "Error : opt file incorrect\n"},
        {"truncated in the handles", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 1\n0.25 0.25\n",
         "Error : opt file incorrect\n"},
        {"handle value not a number", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 1\n0.25 x 0.25 1\n",
         "Error : opt file incorrect\n"},
        {"handle value nan", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 1\n0.25 nan 0.25 1\n",
         "Error : opt file incorrect\n"},
        {"handle value out of range", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 1\n0.25 1e999 0.25 1\n",
         "Error : opt file incorrect\n"},
        {"scale zero", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 1\n0.25 0.25 0.25 0\n",
         "Error : a handle scale is not positive\n"},
        {"scale negative zero", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 -0\n0.25 0.25 0.25 1\n",
         "Error : a handle scale is not positive\n"},
        {"scales negative, reported once",
         "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 -1\n0.25 0.25 0.25 -2\n",
         "Error : a handle scale is not positive\n"},
        {"scale not finite", "balancing 3\n1\n0\n1\nhandles 2\n0.5 0.5 0.5 inf\n0.25 0.25 0.25 1\n",
         "Error : opt file incorrect\n"},
        {"scale negative and a count wrong",
         "balancing 2\n1\n0\nhandles 2\n0.5 0.5 0.5 -1\n0.25 0.25 0.25 1\n",
         "Error : number of boxes incorrect\nError : a handle scale is not positive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarvingRecord out;
        // Prefilled with 7.0 and 3.0, values that occur as no coordinate or scale in the cases, so
        // that even a partial write into out before the error was found would be noticed.
        out.filled = {true, true, true};
        out.positions = Eigen::MatrixXd::Constant(3, 2, 7.0);
        out.scales = Eigen::VectorXd::Constant(2, 3.0);
        ParseResult r = parse(c.text, 3, 2, out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(out.filled, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(out.positions, Eigen::MatrixXd::Constant(3, 2, 7.0));
        EXPECT_EQ(out.scales, Eigen::VectorXd::Constant(2, 3.0));
    }
}
