// No way to lose a file: every path the tool writes is checked before the
// first frame, written under a temporary name, and left as it was by a run
// that fails or is stopped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "script/segment_log.h"
#include "support/temp_dir.h"
#include "tools/kelbrin/run_files.h"

namespace kelbrin::tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct Result {
  int status = -1;        // exit code; -1 when killed or timed out
  bool timedOut = false;  // still running after the deadline (then killed)
  std::string out, err;
};

struct Launch {
  std::vector<std::string> args;
  rlim_t fileSizeLimit = RLIM_INFINITY;  // bytes a file may grow to
};

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(FFMPEG_BINARY).empty()) GTEST_SKIP() << "needs ffmpeg";
  }

  // Starts the tool in the test's folder with the signals at their defaults
  // (whatever the test runner ignores), output to files.
  pid_t start(const Launch& launch) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (launch.fileSizeLimit != RLIM_INFINITY) {
        // Writes beyond the limit fail with EFBIG instead of killing the tool.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>(KELBRIN_BINARY)};
      for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KELBRIN_BINARY, argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Result finish(pid_t pid, std::chrono::seconds timeout = 60s) {
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        r.timedOut = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!r.timedOut && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = readFile(dir_ / "stdout.txt");
    r.err = readFile(dir_ / "stderr.txt");
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return r;
  }

  Result run(const Launch& launch, std::chrono::seconds timeout = 60s) {
    return finish(start(launch), timeout);
  }

  void ffmpeg(const std::string& args) {
    const std::string command =
        "cd '" + dir_.string() + "' && " FFMPEG_BINARY " -nostdin -loglevel error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A small clip, 96x64 FFV1.
  void makeClip(const std::string& name, int frames = 10) {
    ffmpeg("-f lavfi -i testsrc=s=96x64:r=25 -frames:v " + std::to_string(frames) + " -c:v ffv1 " +
           name);
  }

  // Clean, then field-shifted: the analysis finds two segments.
  void makeShiftedClip(const std::string& name) {
    ffmpeg(
        "-f lavfi -i testsrc=s=160x128:r=25:d=1,scroll=h=0.03 "
        "-f lavfi -i testsrc=s=160x128:r=25:d=1,scroll=h=0.03 "
        "-filter_complex '[1]phase=mode=b[p];[0][p]concat=n=2' -c:v ffv1 " +
        name);
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name.rfind(".kb-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Whether the tool holds a file open in the test's folder that it is
  // writing: one without a name yet, or under a temporary name.
  bool writing(pid_t pid) const {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& e : fs::directory_iterator(fds, error)) {
      const std::string target = fs::read_symlink(e.path(), error).string();
      if (target.rfind(dir_.string() + "/", 0) != 0) continue;
      if (target.find(" (deleted)") != std::string::npos ||
          target.find("/.kb-") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  bool waitUntilWriting(pid_t pid, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!writing(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void stopWhileWaiting(bool stalled);

  test::TempDir temp_{"kelbrin-safety"};
  const fs::path& dir_ = temp_.path();
};

// Findings 2 to 5 and the path ones of 10: each run is refused with one line
// naming the path, and every file is left as it was. The input is a FIFO
// nobody writes wherever the file's content does not matter: a check made
// after the input is opened would hang there.
TEST_F(Safety, PathsThatWouldLoseAFileAreRefusedBeforeAnyFrame) {
  makeClip("in.mkv");
  const std::string clip = readFile(dir_ / "in.mkv");
  writeFile(dir_ / "out.mkv", "old output");
  writeFile(dir_ / "keep.png", "old picture");
  writeFile(dir_ / "s.avs", "# mine\n");
  fs::create_symlink("in.mkv", dir_ / "link.mkv");
  fs::create_hard_link(dir_ / "in.mkv", dir_ / "hard.csv");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.csv").c_str(), 0600), 0);
  // A character device of our own where we may make one (root), so that a
  // tool that renamed over it would harm nothing; /dev/null otherwise, which
  // only root could replace.
  std::string device = "/dev/null";
  if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    device = (dir_ / "null").string();
  }

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string dirHint = "; the output must be a regular file";
  std::vector<Case> cases{
      {{"in.mkv", "--stats", "in.mkv"},
       "in.mkv: is the input file; choose another statistics file"},
      {{"in.mkv", "-o", "x.mkv", "--stats", "./in.mkv"},
       "./in.mkv: is the input file; choose another statistics file"},
      {{"in.mkv", "--script-file", "in.mkv"},
       "in.mkv: is the input file; choose another segment script"},
      {{"in.mkv", "-o", "link.mkv"}, "link.mkv: is the input file; choose another output"},
      {{"in.mkv", "--stats", "hard.csv"},
       "hard.csv: is the input file; choose another statistics file"},
      {{"fifo", "-o", "out.mkv", "--stats", "./out.mkv"},
       "./out.mkv: is the same file as the output out.mkv; choose another statistics file"},
      {{"fifo", "--script-file", "s.avs", "--stats", "s.avs"},
       "s.avs: is also the statistics file; choose another segment script"},
      {{"fifo", "--stats", "folder/../s.avs", "--script-file", "s.avs"},
       "s.avs: is the same file as the statistics file folder/../s.avs; choose another "
       "segment script"},
      {{"fifo", "--stats", device},
       device + ": is a character device; the statistics file must be a regular file"},
      {{"fifo", "--stats", "pipe.csv"},
       "pipe.csv: is a pipe (FIFO); the statistics file must be a regular file"},
      {{"fifo", "-o", device},
       device + ": is a character device; the output must be a regular file (to analyse only, "
                "leave out -o and give --stats or --script)"},
      {{"fifo", "-o", "folder"}, "folder: is a directory" + dirHint},
      {{"fifo", "--stats", "folder"},
       "folder: is a directory; the statistics file must be a regular file"},
      {{"fifo", "--stats", "new/"}, "new/: names a directory, not a file"},
      {{"fifo", "--script-file", "/nonexistent/s.avs"},
       "/nonexistent/s.avs: No such file or directory"},
      {{"fifo", "-o", "out.mkv", "--stats", "in.mkv/s.csv"}, "in.mkv/s.csv: Not a directory"},
      {{"fifo", "-o", "keep.png"},
       "keep.png: image files are not written; write a video file instead (.mkv, .avi, "
       ".mp4, ...)"},
      {{"fifo", "-o", "fr%03d.png"},
       "fr%03d.png: image sequences are not written; write a video file instead (.mkv, "
       ".avi, .mp4, ...)"},
      {{"", "-o", "a.mkv"}, "empty input file name (argument 1)"},
      {{"fifo", "--stats", "-"}, "-: standard output is not written; give a file name"},
      {{"fifo", "-o", "pipe:1"}, "pipe:1: only files are written, not pipe URLs"},
  };
  // Permissions do not hold root back.
  if (::geteuid() != 0) {
    fs::create_directory(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({{"fifo", "--stats", "locked/s.csv"},
                     "locked/s.csv: cannot create files in its directory: Permission denied"});
  }
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    const Result r = run({c.args}, 20s);
    EXPECT_FALSE(r.timedOut) << shown << "was not refused before reading the input";
    EXPECT_NE(r.status, 0) << shown;
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n") << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(readFile(dir_ / "in.mkv"), clip) << shown;
    EXPECT_EQ(readFile(dir_ / "out.mkv"), "old output") << shown;
    EXPECT_EQ(readFile(dir_ / "keep.png"), "old picture") << shown;
    EXPECT_EQ(readFile(dir_ / "s.avs"), "# mine\n") << shown;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.mkv")) << shown;
    EXPECT_TRUE(fs::is_character_file(device)) << shown;
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe.csv")) << shown;
    EXPECT_TRUE(fs::is_directory(dir_ / "folder") && fs::is_empty(dir_ / "folder")) << shown;
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << shown;
    for (const char* stray : {"a.mkv", "x.mkv", "fr000.png", "fr001.png", "kelbrin-demo.mkv"}) {
      EXPECT_FALSE(fs::exists(dir_ / stray)) << shown << stray;
    }
  }
}

// Finding 5 and the rest of item 5: a write that fails fails the run, names
// the file, and leaves the earlier content; the run's other files are not
// renamed either.
TEST_F(Safety, WriteErrorsFailTheRunAndKeepEarlierContent) {
  makeShiftedClip("in.mkv");
  // Room for this much of the script, not for the line the run adds.
  const std::string earlier = std::string(1000, '#') + "\n";
  struct Case {
    std::vector<std::string> args;
    rlim_t limit;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"in.mkv", "--script-file", "s.avs"},
            earlier.size() + 8,
            "s.avs: cannot write: File too large"},
           {{"in.mkv", "--stats", "s.csv", "--script-file", "s.avs"},
            earlier.size() + 100,
            "s.csv: cannot write: File too large"},
           // The copy of the earlier content already fails, before any frame.
           {{"in.mkv", "-o", "out.mkv", "--script-file", "s.avs"},
            500,
            "s.avs: cannot write: File too large"},
       }) {
    writeFile(dir_ / "s.avs", earlier);
    writeFile(dir_ / "s.csv", "old stats");
    writeFile(dir_ / "out.mkv", "old output");
    Launch launch{c.args};
    launch.fileSizeLimit = c.limit;
    const Result r = run(launch);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n");
    EXPECT_EQ(readFile(dir_ / "s.avs"), earlier) << c.error;
    EXPECT_EQ(readFile(dir_ / "s.csv"), "old stats") << c.error;
    EXPECT_EQ(readFile(dir_ / "out.mkv"), "old output") << c.error;
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << c.error;
  }
  // Without the limit the same run appends its line to the earlier content.
  const Result r = run({{"in.mkv", "--script-file", "s.avs"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = readFile(dir_ / "s.avs");
  EXPECT_EQ(script.substr(0, earlier.size()), earlier);
  EXPECT_EQ(script.substr(earlier.size()).rfind("last=last+Trim(normal,0,", 0), 0u) << script;
}

TEST_F(Safety, NamesThatMustWork) {
  makeClip("in.mkv");
  fs::copy_file(dir_ / "in.mkv", dir_ / "-in.mkv");
  // 239 characters: a temporary name made from it would not fit in 255.
  const std::string longName = std::string(235, 'a') + ".mkv";
  const std::string longStats = std::string(235, 'b') + ".csv";
  // A link to another file is written through: the link stays.
  writeFile(dir_ / "target.csv", "old");
  fs::create_symlink("target.csv", dir_ / "link.csv");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;
  };
  for (const Case& c : std::vector<Case>{
           {{"in.mkv", "-o", longName, "--stats", longStats}, {longName, longStats}},
           {{"-o", "out.mkv", "--", "-in.mkv"}, {"out.mkv"}},
           {{"in.mkv", "--stats", "link.csv"}, {"target.csv"}},
           {{"in.mkv", "-o", "file:named.mkv"}, {"named.mkv"}},
       }) {
    const Result r = run({c.args});
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    for (const std::string& name : c.written) {
      EXPECT_TRUE(fs::is_regular_file(dir_ / name)) << name;
      EXPECT_GT(fs::file_size(dir_ / name), 3u) << name;
    }
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(readFile(dir_ / "target.csv").rfind("frame,", 0), 0u);
}

// Finding 9 and item 7: a stop signal while the tool waits for input ends it
// promptly with 128 + the signal's number, no temporary file, and an existing
// output as it was. Sent twice, the second ends it at once.
void Safety::stopWhileWaiting(bool stalled) {
  makeClip("clip.nut", 10);
  const std::string clip = readFile(dir_ / "clip.nut");
  ASSERT_LT(clip.size(), 60000u) << "must fit in the pipe's buffer";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  writeFile(dir_ / "out.mkv", "old output");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const int times : {1, 2}) {
      const std::string what = "signal " + std::to_string(sig) + " x" + std::to_string(times);
      // The test holds the FIFO open for writing (and reading, so that
      // opening it does not wait), and never closes it while the tool runs.
      int writer = -1;
      if (stalled) {
        writer = ::open((dir_ / "fifo").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, clip.data(), clip.size()), static_cast<ssize_t>(clip.size()));
      }
      const pid_t pid = start({{"fifo", "-o", "out.mkv", "--stats", "s.csv"}});
      // The temporary files are made before the input is opened.
      if (!waitUntilWriting(pid, 30s)) {
        finish(pid, 0s);  // ends it
        if (writer >= 0) ::close(writer);
        FAIL() << what << ": no temporary file";
      }
      std::this_thread::sleep_for(stalled ? 700ms : 300ms);
      for (int i = 0; i < times; ++i) ::kill(pid, sig);
      const auto sent = std::chrono::steady_clock::now();
      const Result r = finish(pid, 10s);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      if (writer >= 0) ::close(writer);
      EXPECT_FALSE(r.timedOut) << what << ": still running 10 s after the signal";
      EXPECT_LT(seconds, 5.0) << what;
      EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
      if (times == 1) {
        EXPECT_EQ(r.err.substr(0, 22), "kelbrin: interrupted (") << what << ": " << r.err;
      }
      EXPECT_EQ(temporaryFiles(), std::vector<std::string>{}) << what;
      EXPECT_EQ(readFile(dir_ / "out.mkv"), "old output") << what;
      EXPECT_FALSE(fs::exists(dir_ / "s.csv")) << what;
    }
  }
}

// A run that is killed (SIGKILL cannot be caught) leaves no file behind
// either: what it writes has no name until it is complete.
TEST_F(Safety, AKilledRunLeavesNoTemporaryFile) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  writeFile(dir_ / "out.mkv", "old output");
  const pid_t pid =
      start({{"fifo", "-o", "out.mkv", "--stats", "s.csv", "--script-file", "s.avs"}});
  ASSERT_TRUE(waitUntilWriting(pid, 30s));
  ::kill(pid, SIGKILL);
  finish(pid, 10s);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir_ / "out.mkv"), "old output");
  EXPECT_FALSE(fs::exists(dir_ / "s.csv"));
  EXPECT_FALSE(fs::exists(dir_ / "s.avs"));
}

// Opening a FIFO waits for a writer.
TEST_F(Safety, StopSignalsWhileOpeningAFifoNobodyWrites) {
  stopWhileWaiting(false);
}

// The writer has sent the start of a clip and stalls: the tool is blocked in
// a read that only FFmpeg's interrupt callback ends.
TEST_F(Safety, StopSignalsWhileReadingAStalledPipe) {
  stopWhileWaiting(true);
}

// The tool writes the segment script itself, after the run, so that its
// writes are checked; its lines are the plug-in's segment log's, byte for byte.
TEST(SegmentLines, SameAsTheSegmentLog) {
  test::TempDir temp("kelbrin-lines");
  const std::string logPath = (temp.path() / "log.avs").string();
  const std::string linesPath = (temp.path() / "lines.avs").string();
  std::mt19937 rng(8);
  for (int round = 0; round < 200; ++round) {
    fs::remove(logPath);
    const int frames = 1 + static_cast<int>(rng() % 40);
    const uint8_t startShifted = rng() % 2;
    SegmentLog log{0, 0, 0};
    std::vector<Segment> segments;
    uint8_t state = startShifted;
    for (int n = 0; n < frames; ++n) {
      if (rng() % 4 == 0) state ^= 1;
      onFrame(log, state, n, startShifted, 1, logPath.c_str());
      if (segments.empty() || segments.back().state != state) {
        segments.push_back(Segment{state, n, n});
      } else {
        segments.back().last = n;
      }
    }
    std::FILE* file = std::fopen(linesPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    writeSegmentLines(file, segments);
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_EQ(readFile(linesPath), readFile(logPath)) << "round " << round;
  }
}

}  // namespace
}  // namespace kelbrin::tool
