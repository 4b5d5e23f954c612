#include "tools/kelbrin/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbrin::tool {
namespace {

std::string parse(std::vector<const char*> args, Options& options) {
  args.insert(args.begin(), "kelbrin");
  return parseOptions(static_cast<int>(args.size()), args.data(), options);
}

TEST(Options, DefaultsMatchTheFilter) {
  Options o;
  ASSERT_EQ(parse({"in.avi", "-o", "out.mkv"}, o), "");
  EXPECT_EQ(o.input, "in.avi");
  EXPECT_EQ(o.output, "out.mkv");
  EXPECT_FALSE(o.demo);
  EXPECT_EQ(o.settings.startShifted, 0);
  EXPECT_EQ(o.settings.showState, 0);
  EXPECT_EQ(o.settings.engageThreshold, 175);
  EXPECT_EQ(o.settings.revertThreshold, 175);
  EXPECT_EQ(o.settings.writeScript, 0);
  EXPECT_EQ(o.scriptFile, "");
}

TEST(Options, EveryOption) {
  Options o;
  ASSERT_EQ(parse({"--start-shifted", "--engage=200", "--revert", "-5", "--show-state", "--script",
                   "--stats", "s.csv", "-q", "--reference", "in.avi", "--output=o.mkv"},
                  o),
            "");
  EXPECT_EQ(o.settings.startShifted, 1);
  EXPECT_EQ(o.settings.showState, 1);
  EXPECT_EQ(o.settings.engageThreshold, 200);
  EXPECT_EQ(o.settings.revertThreshold, -5);
  EXPECT_EQ(o.settings.writeScript, 1);
  EXPECT_EQ(o.scriptFile, "avs.avs");
  EXPECT_EQ(o.statsFile, "s.csv");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.reference);

  Options f;
  ASSERT_EQ(parse({"--script-file", "cuts.avs", "--script", "in.avi", "-o", "o.mkv"}, f), "");
  EXPECT_EQ(f.scriptFile, "cuts.avs");
  EXPECT_EQ(f.settings.writeScript, 1);
}

TEST(Options, DemoWithoutInput) {
  Options o;
  ASSERT_EQ(parse({}, o), "");
  EXPECT_TRUE(o.demo);
  EXPECT_EQ(o.output, kDemoOutput);
  Options d;
  ASSERT_EQ(parse({"--demo", "-o", "x.mkv"}, d), "");
  EXPECT_TRUE(d.demo);
  EXPECT_EQ(d.output, "x.mkv");
}

TEST(Options, BadArgumentsAreNamed) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {{"in.avi"}, "no output given (use -o OUTPUT)"},
           {{"in.avi", "-o"}, "option -o needs a value"},
           {{"in.avi", "-o", "x", "--engage", "abc"},
            "option --engage needs a whole number, not 'abc'"},
           {{"in.avi", "-o", "x", "--revert=3000000000"},
            "option --revert needs a whole number, not '3000000000'"},
           {{"in.avi", "-o", "x", "--engage", "12x"},
            "option --engage needs a whole number, not '12x'"},
           {{"in.avi", "-o", "x", "--bogus"}, "unknown option --bogus (see --help)"},
           {{"a", "b", "-o", "x"}, "more than one input given: 'a' and 'b'"},
           {{"--demo", "a", "-o", "x"}, "--demo takes no input file"},
           {{"--quiet=1"}, "option --quiet takes no value"},
       }) {
    Options o;
    EXPECT_EQ(parse(c.args, o), c.error);
  }
}

}  // namespace
}  // namespace kelbrin::tool
