/*
 * Runs argument lists through parseOptions and compares the returned error text and the fields
 * left in an Options. An empty string means the parse succeeded, so the tests check it before they
 * look at fields. Each parse fills an Options of its own, so no value carries over from one to
 * another. Error messages are compared whole, which ties their exact wording to the tables here.
 * The last test holds the parser's option list, the help text and the manual page together, so a
 * new option has to reach all three.
 */
#include "tools/kelbrin/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelbrin::tool {
namespace {

// Takes the list by value because it puts the program name in front, where main's argv has it; a
// caller's first argument is thus argument 1. Unlike main's argv, the array has no null pointer
// after the last argument, so parseOptions must stop by the count.
std::string parse(std::vector<const char*> args, Options& options) {
  args.insert(args.begin(), "kelbrin");
  return parseOptions(static_cast<int>(args.size()), args.data(), options);
}

// Gives only the two file names, so every other value seen here is one the parse left at its
// default.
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

// Options stand on both sides of the input, and values come both as "--engage=200" and as
// "--revert 100". "-o" and "--output", like "-an" and "--no-audio", must reach the same field.
TEST(Options, EveryOption) {
  Options o;
  // --start-shifted, --engage and --revert come before the --decide plugin that permits them. The
  // check that they belong to that decision must therefore wait until all arguments are read; done
  // on the spot, it would refuse this line.
  ASSERT_EQ(parse({"--start-shifted", "--engage=200", "--revert", "100", "--show-state", "--script",
                   "--stats", "s.csv", "-q", "--reference", "in.avi", "--output=o.mkv", "--decide",
                   "plugin", "-sn", "--no-data", "-y"},
                  o),
            "");
  EXPECT_EQ(o.settings.startShifted, 1);
  EXPECT_EQ(o.settings.showState, 1);
  EXPECT_EQ(o.settings.engageThreshold, 200);
  EXPECT_EQ(o.settings.revertThreshold, 100);
  EXPECT_TRUE(o.noSubtitles);
  EXPECT_TRUE(o.noData);
  EXPECT_EQ(o.overwrite, Overwrite::kYes);
  EXPECT_EQ(o.settings.writeScript, 1);
  // --script names no file, so the name is filled in with this default.
  EXPECT_EQ(o.scriptFile, "avs.avs");
  EXPECT_EQ(o.statsFile, "s.csv");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.reference);

  Options f;
  // The bare --script comes after --script-file and must not put the default name over "cuts.avs".
  // Either option alone is enough to ask for a script.
  ASSERT_EQ(parse({"--script-file", "cuts.avs", "--script", "in.avi", "-o", "o.mkv"}, f), "");
  EXPECT_EQ(f.scriptFile, "cuts.avs");
  EXPECT_EQ(f.settings.writeScript, 1);

  Options e;
  // --encoder-option may be repeated. Its value splits at the first '=' only:
  // "x264-params=a=b:c=d" gives the key "x264-params" and the value "a=b:c=d". In
  // "--encoder-option=preset=slow" the first '=' ends the option's name and the second splits the
  // pair. "tune=" is accepted with an empty value, whereas an empty key is an error.
  ASSERT_EQ(parse({"in.avi", "-o", "o.mp4", "-c:v", "libx264", "--encoder-option", "crf=18",
                   "--encoder-option=preset=slow", "--encoder-option", "x264-params=a=b:c=d",
                   "--encoder-option", "tune=", "-an"},
                  e),
            "");
  EXPECT_EQ(e.codec, "libx264");
  using KeyValue = std::pair<std::string, std::string>;
  // Comparing vectors also checks the order: the pairs stay as they were given.
  EXPECT_EQ(e.encoderOptions,
            (std::vector<KeyValue>{
                {"crf", "18"}, {"preset", "slow"}, {"x264-params", "a=b:c=d"}, {"tune", ""}}));
  EXPECT_TRUE(e.noAudio);
  Options c;
  ASSERT_EQ(parse({"--codec=ffv1", "--no-audio", "in.avi", "-o", "o.mkv"}, c), "");
  EXPECT_EQ(c.codec, "ffv1");
  EXPECT_TRUE(c.noAudio);
  EXPECT_TRUE(c.encoderOptions.empty());
  // The first parse had neither -an nor -c:v, so its result shows the values that hold without
  // them.
  EXPECT_FALSE(o.noAudio);
  EXPECT_EQ(o.codec, "");
  EXPECT_EQ(c.overwrite, Overwrite::kAsk);
  Options n;
  // A repeated flag is harmless and accepted, unlike a repeated option with a value. Only -n
  // together with -y is refused.
  ASSERT_EQ(parse({"in.avi", "-n", "-o", "o.mkv", "-n"}, n), "");
  EXPECT_EQ(n.overwrite, Overwrite::kNo);
}

// With statistics, a script or a report to make, a file may be analysed without any
// video output; the demo always has one.
TEST(Options, AnalysisOnlyNeedsNoOutput) {
  // None of these lists has -o, and each asks for one thing to be made from the analysis. The
  // input stands before or after the option, since its place must not matter.
  for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
           {"in.avi", "--stats", "s.csv"},
           {"in.avi", "--script"},
           {"--script-file=cuts.avs", "in.avi"},
           {"in.avi", "--suggest"},
           {"in.avi", "--avs", "repair.avs"},
           {"--plot=run.svg", "in.avi"},
       }) {
    Options o;
    ASSERT_EQ(parse(args, o), "") << args[0];
    EXPECT_EQ(o.input, "in.avi");
    EXPECT_EQ(o.output, "");
    EXPECT_FALSE(o.demo);
  }
  Options d;
  // The same --stats that lets a file go without an output does not do so for the demo, which
  // still gets its default output name.
  ASSERT_EQ(parse({"--demo", "--stats", "s.csv"}, d), "");
  EXPECT_TRUE(d.demo);
  EXPECT_EQ(d.output, kDemoOutput);
}

TEST(Options, DoubleDashEndsOptions) {
  Options o;
  ASSERT_EQ(parse({"-o", "out.mkv", "--", "-name.avi"}, o), "");
  EXPECT_EQ(o.input, "-name.avi");
  EXPECT_EQ(o.output, "out.mkv");
  Options d;
  // After "--" even the exact name of an option is a file name, so this must not switch the demo
  // on.
  ASSERT_EQ(parse({"-o", "out.mkv", "--", "--demo"}, d), "");
  EXPECT_EQ(d.input, "--demo");
  EXPECT_FALSE(d.demo);
  Options s;  // "-" is standard input, as with ffmpeg; after "--" a file of that name
  ASSERT_EQ(parse({"-", "-o", "out.mkv"}, s), "");
  EXPECT_EQ(s.input, "pipe:0");
  Options n;
  ASSERT_EQ(parse({"-o", "out.mkv", "--", "-"}, n), "");
  EXPECT_EQ(n.input, "-");
}

// Nothing asked for is the usage, never the demo: that needs --demo.
TEST(Options, DemoOnlyWhenAsked) {
  Options o;
  // Only the program name is passed. That is not an error: the message stays empty and the usage
  // flag tells the caller what to do.
  ASSERT_EQ(parse({}, o), "");
  EXPECT_TRUE(o.usage);
  EXPECT_FALSE(o.demo);
  Options a;
  ASSERT_EQ(parse({"--demo"}, a), "");
  EXPECT_TRUE(a.demo);
  EXPECT_EQ(a.output, kDemoOutput);
  Options d;
  // The demo's default output name gives way to one that was given.
  ASSERT_EQ(parse({"--demo", "-o", "x.mkv"}, d), "");
  EXPECT_TRUE(d.demo);
  EXPECT_EQ(d.output, "x.mkv");
}

TEST(Options, BadArgumentsAreNamed) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // Several rows also fix which error comes first. "--engage abc" has no --decide plugin, yet the
  // bad number is what gets reported. 3000000000 does not fit 32 signed bits and counts as no
  // whole number, while 256 is read and then fails the range; 99 and 256 lie just outside its two
  // ends. "-5" after --revert is taken as its value, not as an option. Repeats are reported under
  // the long name, so two "-o" give "--output".
  for (const Case& c : std::vector<Case>{
           {{"in.avi"},
            "no output given (use -o OUTPUT, or to analyse only --stats FILE, --script, "
            "--script-file FILE, --suggest, --avs FILE or --plot FILE)"},
           // An empty shell variable must not turn into the demo.
           {{"", "-o", "a.mkv"}, "empty input file name (argument 1)"},
           {{"-o", "a.mkv", "--", ""}, "empty input file name (argument 4)"},
           {{"in.avi", "-o", ""}, "option -o needs a value"},
           {{"in.avi", "--stats="}, "option --stats needs a value"},
           {{"in.avi", "--script-file", ""}, "option --script-file needs a value"},
           {{"in.avi", "-o", "x", "-c:v"}, "option -c:v needs a value"},
           {{"in.avi", "-o", "x", "--encoder-option", "crf"},
            "option --encoder-option needs KEY=VALUE, not 'crf'"},
           {{"in.avi", "-o", "x", "--encoder-option", "=18"},
            "option --encoder-option needs KEY=VALUE, not '=18'"},
           {{"in.avi", "-o", "x", "--no-audio=1"}, "option --no-audio takes no value"},
           {{"-o", "x", "--", "a", "-b"},
            "more than one input given: 'a' and '-b' (an output is named with -o: -o -b)"},
           {{"-o", "x.mkv"},
            "no input given (name a video file, or --demo for the built-in sample)"},
           {{"in.avi", "-o", "x", "-y", "-n"}, "options -y and -n contradict each other"},
           // Thresholds: the dialog's range, and only where they are used.
           {{"in.avi", "-o", "x", "--decide", "plugin", "--revert", "-5"},
            "option --revert needs a percentage from 100 to 255, not -5"},
           {{"in.avi", "-o", "x", "--decide", "plugin", "--engage=99"},
            "option --engage needs a percentage from 100 to 255, not 99"},
           {{"in.avi", "-o", "x", "--decide=plugin", "--engage", "256"},
            "option --engage needs a percentage from 100 to 255, not 256"},
           {{"in.avi", "-o", "x", "--engage", "150"},
            "option --engage is a setting of the plug-in's decision: it needs --decide plugin "
            "(the default auto decision takes no settings)"},
           {{"in.avi", "-o", "x", "--decide", "auto", "--start-shifted", "--revert", "200"},
            "option --start-shifted is a setting of the plug-in's decision: it needs --decide "
            "plugin (the default auto decision takes no settings)"},
           // Misspelt long options get the nearest, if one is clearly nearest.
           {{"in.avi", "--stat", "s.csv"},
            "unknown option --stat; did you mean --stats? (see --help)"},
           {{"in.avi", "-o", "x", "--engaeg", "150"},
            "unknown option --engaeg; did you mean --engage? (see --help)"},
           {{"in.avi", "-o", "x", "--show-stat"},
            "unknown option --show-stat; did you mean --show-state? (see --help)"},
           {{"in.avi", "--scr"}, "unknown option --scr (see --help)"},
           // ffmpeg's habits get the tool's way.
           {{"-i", "in.mpg", "-o", "x.mkv"},
            "unknown option -i; kelbrin takes its input without -i: kelbrin in.mpg -o OUTPUT (see "
            "--help)"},
           {{"in.mpg", "-o", "x.mp4", "-crf", "20"},
            "unknown option -crf; did you mean --encoder-option crf=20? (see --help)"},
           {{"in.mpg", "-o", "x.mp4", "-preset", "slow"},
            "unknown option -preset; did you mean --encoder-option preset=slow? (see --help)"},
           {{"in.mpg", "-o", "x.mp4", "-q:v", "3"},
            "unknown option -q:v; did you mean --encoder-option qscale=3? (see --help)"},
           {{"in.mpg", "-o", "x.mp4", "-vcodec", "libx265"},
            "unknown option -vcodec; did you mean -c:v libx265? (see --help)"},
           {{"in.mpg", "-output", "x.mkv"},
            "unknown option -output; did you mean --output? (see --help)"},
           {{"in.mpg", "-stats", "s.csv"},
            "unknown option -stats; did you mean --stats? (see --help)"},
           // One value each: a second one would silently win.
           {{"in.avi", "-o", "x.mkv", "-o", "y.mkv"}, "option --output given more than once"},
           {{"in.avi", "--output=x.mkv", "-o", "y.mkv"}, "option --output given more than once"},
           {{"in.avi", "--stats", "a.csv", "--stats", "b.csv"},
            "option --stats given more than once"},
           {{"in.avi", "--script", "--script-file", "a", "--script-file", "b"},
            "option --script-file given more than once"},
           {{"in.avi", "-o", "x", "-c:v", "ffv1", "--codec", "mpeg4"},
            "option --codec given more than once"},
           {{"in.avi", "-o", "x", "--engage", "150", "--engage", "160"},
            "option --engage given more than once"},
           {{"in.avi", "-o", "x", "--decide", "auto", "--decide", "plugin"},
            "option --decide given more than once"},
           {{"in.avi", "--avs", "a.avs", "--avs", "b.avs"}, "option --avs given more than once"},
           {{"in.avi", "--plot", "a.svg", "--plot=b.svg"}, "option --plot given more than once"},
           {{"in.avi", "-o"}, "option -o needs a value"},
           {{"in.avi", "-o", "x", "--engage", "abc"},
            "option --engage needs a whole number, not 'abc'"},
           {{"in.avi", "-o", "x", "--revert=3000000000"},
            "option --revert needs a whole number, not '3000000000'"},
           {{"in.avi", "-o", "x", "--engage", "12x"},
            "option --engage needs a whole number, not '12x'"},
           {{"in.avi", "-o", "x", "--bogus"}, "unknown option --bogus (see --help)"},
           {{"a.mp4", "o.mkv"},
            "more than one input given: 'a.mp4' and 'o.mkv' (an output is named with -o: -o "
            "o.mkv)"},
           {{"--demo", "a", "-o", "x"}, "--demo takes no input file"},
           {{"--quiet=1"}, "option --quiet takes no value"},
           {{"in.avi", "--suggest=1"}, "option --suggest takes no value"},
           {{"in.avi", "--avs"}, "option --avs needs a value"},
           {{"in.avi", "--plot="}, "option --plot needs a value"},
       }) {
    // Only the message is compared; what a failed parse leaves in the fields is not laid down
    // here.
    Options o;
    EXPECT_EQ(parse(c.args, o), c.error);
  }
}

TEST(Options, DecisionMode) {
  Options o;
  ASSERT_EQ(parse({"in.avi", "-o", "out.mkv"}, o), "");
  EXPECT_EQ(o.decide, DecisionMode::kAuto);
  Options p;
  ASSERT_EQ(parse({"in.avi", "-o", "out.mkv", "--decide", "plugin"}, p), "");
  EXPECT_EQ(p.decide, DecisionMode::kPlugin);
  // Two objects, because both parses fail and neither may influence the other.
  Options bad, missing;
  EXPECT_EQ(parse({"in.avi", "-o", "x", "--decide", "fast"}, bad),
            "option --decide needs auto or plugin, not 'fast'");
  EXPECT_EQ(parse({"in.avi", "-o", "x", "--decide"}, missing), "option --decide needs a value");
  // Which field is late is found, or given to the look-ahead alone.
  const struct {
    std::vector<const char*> args;
    // Compared only in the rows that parse without an error.
    LateField late;
    // The whole message expected, or an empty string for success.
    const char* error;
  } lates[] = {
      {{"in.avi", "-o", "x"}, LateField::kFind, ""},
      {{"in.avi", "-o", "x", "--late", "top"}, LateField::kTop, ""},
      {{"in.avi", "-o", "x", "--late=bottom"}, LateField::kBottom, ""},
      {{"in.avi", "-o", "x", "--late", "left"},
       LateField::kFind,
       "option --late needs top or bottom, not 'left'"},
      {{"in.avi", "-o", "x", "--late", "top", "--decide", "plugin"},
       LateField::kTop,
       "option --late is a setting of the look-ahead decision: the plug-in's decision (--decide "
       "plugin) takes the field the plug-in takes"},
  };
  for (const auto& c : lates) {
    Options o;
    EXPECT_EQ(parse(c.args, o), c.error);
    // --late is refused with --decide plugin, the reverse of --engage, which is refused without
    // it.
    if (*c.error == '\0') {
      EXPECT_EQ(o.late, c.late);
    }
  }
}

// --help names exactly the options the parser takes, and the manual page
// every one of them, as roff writes them (hyphens escaped).
TEST(Options, HelpAndTheManualPageHaveEveryOption) {
  // The build supplies the page's path as a macro. A file that can't be opened leaves the text
  // empty, and the assertion below then reports the path once instead of failing for every option.
  std::ifstream in(KELBRIN_MAN_PAGE);
  std::stringstream page;
  page << in.rdbuf();
  ASSERT_FALSE(page.str().empty()) << KELBRIN_MAN_PAGE;
  const std::string help = usageText();
  // The names an option's line starts with: "  -o, --output FILE    output video".
  std::set<std::string> inHelp;
  // If the help lost its "Options:" heading, find would give npos and substr would throw, which
  // fails the test.
  std::istringstream lines(help.substr(help.find("Options:")));
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    // Six is the column where the long name starts in "  -o, --output FILE", so deeper lines are
    // continued descriptions. A blank line gives npos, which is also above 6; that test must come
    // first, since compare would throw on npos.
    if (start > 6 || line.compare(start, 1, "-") != 0) continue;
    // Names and description are parted by two or more spaces, so the cut falls after "-o, --output
    // FILE". Without such a gap the count is huge and substr takes the rest of the line.
    std::istringstream items(line.substr(start, line.find("  ", start) - start));
    for (std::string item; std::getline(items, item, ',');) {
      std::istringstream words(item);
      std::string name;
      // Extraction skips the space after the comma and stops at the next one, so " --output FILE"
      // gives "--output".
      words >> name;
      inHelp.insert(name);
    }
  }
  inHelp.erase("--");  // the end of options
  const std::vector<std::string> names = optionNames();
  // Equality works both ways: an option missing from the help fails, and so does a help line for
  // an option the parser lacks.
  EXPECT_EQ(inHelp, std::set<std::string>(names.begin(), names.end()));
  for (const std::string& name : names) {
    std::string roff;
    // "--no-data" becomes "\-\-no\-data", the form searched for in the page's source.
    for (const char c : name) roff += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_NE(page.str().find(roff), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace kelbrin::tool
