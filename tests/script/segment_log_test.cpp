/*
 * Feeds onFrame hand-made frame states and compares the script file and the SegmentLog with exact
 * expectations. A test builds a list with states(), run() numbers it and passes it on frame by
 * frame, and contents() reads the file back to compare with text(). One SegmentLog and one path
 * last for a whole test, so each later run() meets the state and the file the earlier ones left.
 * The last test calls formatTrim alone, to check its buffer limits.
 */
#include "script/segment_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelbrin {
namespace {

namespace fs = std::filesystem;

// The script is a text file: lines end in CR LF on Windows.
std::string text(std::string lines) {
#ifdef _WIN32
  // After the insert the same LF sits at at + 1, so the search goes on from at + 2; from at + 1 it
  // would find that LF forever.
  for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 2)) {
    lines.insert(at, 1, '\r');
  }
#endif
  return lines;
}

class SegmentLogTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ / "avs.avs").string(); }

  // One run: frame n has states[n]; frames are numbered from `first`.
  void run(const std::vector<uint8_t>& states, uint8_t startShifted, uint8_t writeScript,
           int32_t first = 0) {
    for (size_t i = 0; i < states.size(); ++i) {
      onFrame(log_, states[i], first + static_cast<int32_t>(i), startShifted, writeScript,
              path_.c_str());
    }
  }
  std::string contents() const {
    // Binary mode keeps CR LF as it is in the file, which is what text() produces on Windows.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<uint8_t> states(std::initializer_list<std::pair<uint8_t, int>> runs) {
    std::vector<uint8_t> out;
    for (const auto& r : runs) out.insert(out.end(), r.second, r.first);
    return out;
  }

  SegmentLog log_{0, 0, 0};
  test::TempDir temp_{"kelbrin-log"};
  // Refers into temp_, so temp_ has to be declared, and thus constructed, before it.
  const fs::path& dir_ = temp_.path();
  std::string path_;
};

TEST_F(SegmentLogTest, OneStateWritesNothingButCreatesTheFile) {
  run(states({{1, 50}}), 1, 1);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(contents(), text(""));
}

TEST_F(SegmentLogTest, EachEndedSegmentIsOneLine) {
  // Frames 0..122, 123..456 and 457..476: two changes give two lines, and the third segment stays
  // open in log_.
  run(states({{0, 123}, {1, 334}, {0, 20}}), 0, 1);
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,122)\nlast=last+Trim(perverse,123,456)\n"));
  EXPECT_EQ(log_.segmentState, 0);
  EXPECT_EQ(log_.segmentStart, 457);
}

TEST_F(SegmentLogTest, LineIsWrittenAtTheChangingFrame) {
  run(states({{0, 10}, {1, 1}}), 0, 1);
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,9)\n"));
  run(states({{1, 5}}), 0, 1, 11);
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,9)\n"));
}

TEST_F(SegmentLogTest, SingleFrameZeroIsWrittenAsACountOfOne) {
  // Trim(c,0,0) would mean the whole clip.
  run(states({{0, 1}, {1, 3}, {0, 1}}), 0, 1);
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,-1)\nlast=last+Trim(perverse,1,3)\n"));
}

TEST_F(SegmentLogTest, NewRunStartsItsOwnSegment) {
  // Frame numbers start at 0 again while log_ is kept.
  run(states({{0, 123}, {1, 10}}), 0, 1);
  // The second run starts Normal: the first run's open Shifted segment is
  // dropped rather than written as a bogus one-frame Trim.
  run(states({{0, 5}, {1, 2}}), 0, 1);
  // A run starting in the state the last one ended in does not continue it.
  run(states({{1, 7}, {0, 1}}), 1, 1);
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,122)\n"
                             "last=last+Trim(normal,0,4)\n"
                             "last=last+Trim(perverse,0,6)\n"));
}

TEST_F(SegmentLogTest, BackwardRangesAreNotWrittenButTracked) {
  run(states({{0, 102}, {1, 98}}), 0, 1);  // change at 102
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,101)\n"));
  onFrame(log_, 0, 50, 0, 1, path_.c_str());  // seek back: [102, 49] is no range
  EXPECT_EQ(log_.segmentState, 0);
  EXPECT_EQ(log_.segmentStart, 50);
  // The change at 60 closes the segment that the seek opened at 50, so the line is 50..59.
  onFrame(log_, 1, 60, 0, 1, path_.c_str());
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,101)\nlast=last+Trim(normal,50,59)\n"));
}

TEST_F(SegmentLogTest, WritingOffFreezesTheSegment) {
  run(states({{0, 10}, {1, 10}}), 0, 1);  // segment Shifted from 10
  run(states({{0, 30}}), 0, 0, 20);       // frames 20..49 off: nothing moves
  EXPECT_EQ(log_.segmentState, 1);
  EXPECT_EQ(log_.segmentStart, 10);
  // The perverse line spans 10..54, so it also covers frames 20..49, whose state 0 was not
  // recorded.
  run(states({{1, 5}, {0, 1}}), 0, 1, 50);  // on again: change at 55
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,9)\nlast=last+Trim(perverse,10,54)\n"));
}

TEST_F(SegmentLogTest, FirstCallSeedsFromStartShiftedOnce) {
  onFrame(log_, 1, 4, 1, 0, path_.c_str());
  EXPECT_EQ(log_.segmentSeeded, 1);
  EXPECT_EQ(log_.segmentState, 1);
  // Neither the new state nor the different startShifted counts here: the log is seeded and
  // writing is off.
  onFrame(log_, 0, 5, 0, 0, path_.c_str());
  EXPECT_EQ(log_.segmentState, 1);
  onFrame(log_, 0, 6, 0, 1, path_.c_str());  // writing on: Shifted since 0 ended
  EXPECT_EQ(contents(), text("last=last+Trim(perverse,0,5)\n"));
}

TEST_F(SegmentLogTest, ExistingContentsAreKept) {
  // Text mode, so on Windows this line ends in CR LF too.
  std::ofstream(path_) << "# mine\n";
  run(states({{0, 2}, {1, 1}}), 0, 0);
  EXPECT_EQ(contents(), text("# mine\n"));
  run(states({{0, 2}, {1, 1}}), 0, 1);
  EXPECT_EQ(contents(), text("# mine\nlast=last+Trim(normal,0,1)\n"));
}

TEST_F(SegmentLogTest, UnopenableFileLosesLinesOnly) {
  // The parent folder does not exist, so the file cannot be created.
  path_ = (dir_ / "missing-dir" / "avs.avs").string();
  run(states({{0, 3}, {1, 2}}), 0, 1);
  EXPECT_EQ(log_.segmentState, 1);
  EXPECT_EQ(log_.segmentStart, 3);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SegmentLogTest, DefaultFileIsInTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process, so it is put back before anything is
  // checked.
  fs::current_path(dir_);
  onFrame(log_, 0, 0, 0, 1);
  onFrame(log_, 1, 1, 0, 1);
  fs::current_path(before);
  EXPECT_EQ(contents(), text("last=last+Trim(normal,0,-1)\n"));
}

TEST(FormatTrim, NeverOverrunsTheBuffer) {
  char buffer[64];
  // The longest line there is: the longer clip name and two numbers of full width make 48
  // characters.
  EXPECT_EQ(formatTrim(buffer, sizeof buffer, 1, -2147483647 - 1, 2147483647), 48);
  EXPECT_STREQ(buffer, "last=last+Trim(perverse,-2147483648,2147483647)\n");
  char small[10] = "untouched";
  // Told of 5 bytes, it must leave index 5 onwards alone, hence "ched".
  EXPECT_EQ(formatTrim(small, 5, 0, 1, 2), 0);
  EXPECT_EQ(std::string(small + 5), "ched");
}

}  // namespace
}  // namespace kelbrin
