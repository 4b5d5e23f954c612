// No way to lose a file: every path the tool writes is checked before the
// first frame, written under a temporary name, and left as it was by a run
// that fails or is stopped.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ffmpeg_run.h"
#include "support/temp_dir.h"
#include "tools/kelbrin/files/pending_file.h"
#include "tools/kelbrin/files/run_files.h"
#include "tools/kelbrin/reports/plot.h"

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

constexpr uid_t kNobody = 65534;

struct Launch {
  std::vector<std::string> args;
  rlim_t fileSizeLimit = RLIM_INFINITY;  // bytes a file may grow to
  rlim_t memoryLimit = RLIM_INFINITY;    // bytes of address space
  bool asNobody = false;                 // run as the unprivileged user (from root)
  std::vector<int> closed = {};          // of 0, 1 and 2: closed when the tool starts
  std::string standardOutput = {};       // where its standard output goes; empty: a file
};

class Safety : public ::testing::Test {
 protected:
  void SetUp() override { NEEDS_FFMPEG(); }

  // Starts the tool in the test's folder with the signals at their defaults
  // (whatever the test runner ignores), output to files.
  pid_t start(const Launch& launch) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int out = launch.standardOutput.empty()
                          ? ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644)
                          : ::open(launch.standardOutput.c_str(), O_WRONLY);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const int fd : {in, out, err}) {
        if (fd > 2) ::close(fd);
      }
      for (const int fd : launch.closed) ::close(fd);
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
      if (launch.asNobody &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        ::_exit(126);
      }
      if (launch.memoryLimit != RLIM_INFINITY) {
        const rlimit limit{launch.memoryLimit, launch.memoryLimit};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      // As a script would, with -y (tests run again into the same folder),
      // last unless options end early, so that arguments keep their numbers.
      // KELBRIN_TEST_BINARY names another build to compare with.
      const char* other = std::getenv("KELBRIN_TEST_BINARY");
      const char* binary = other && *other ? other : KELBRIN_BINARY;
      std::vector<char*> argv{const_cast<char*>(binary)};
      for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
      char yes[] = "-y";
      const bool ended =
          std::find(launch.args.begin(), launch.args.end(), "--") != launch.args.end();
      argv.insert(ended ? argv.begin() + 1 : argv.end(), yes);
      argv.push_back(nullptr);
      ::execv(binary, argv.data());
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

  void ffmpeg(const std::string& args) { ASSERT_TRUE(test::runFfmpeg(dir_, args)) << args; }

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
           // The video fails first; the script, added to at the end, is never
           // touched.
           {{"in.mkv", "-o", "out.mkv", "--script-file", "s.avs"},
            500,
            "out.mkv: cannot write: File too large"},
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

// What a replaced file keeps: its permissions without set-user-ID,
// set-group-ID or sticky bits, and its owner and group where the process may
// keep them (root may); its other hard links keep the old content, which a
// notice says.
TEST_F(Safety, AReplacedFileKeepsItsModeAndOwnerButNoSpecialBits) {
  makeShiftedClip("in.mkv");
  writeFile(dir_ / "s.avs", "# theirs\n");
  ASSERT_EQ(::chmod((dir_ / "s.avs").c_str(), 04755 | 02000 | 01000), 0);
  writeFile(dir_ / "s.csv", "old");
  ASSERT_EQ(::chmod((dir_ / "s.csv").c_str(), 06640), 0);
  fs::create_hard_link(dir_ / "s.csv", dir_ / "other-name.csv");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir_ / "s.avs").c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chown((dir_ / "s.csv").c_str(), 4321, 4322), 0);
  }
  const Result r = run({{"in.mkv", "--script-file", "s.avs", "--stats", "s.csv"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kelbrin: s.csv: has another name (a hard link), which keeps the old content\n");
  for (const char* name : {"s.avs", "s.csv"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << name;
    EXPECT_EQ(st.st_mode & 0777, std::string(name) == "s.avs" ? 0755u : 0640u) << name;
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u) << name;
      EXPECT_EQ(st.st_gid, 4322u) << name;
    }
  }
  EXPECT_TRUE(readFile(dir_ / "other-name.csv") == "old");
  EXPECT_EQ(readFile(dir_ / "s.avs").rfind("# theirs\nlast=last+Trim(", 0), 0u);
}

// An ACL that keeps a group out, and the user's own attributes, stay with a
// replaced file (as cp --preserve keeps them), whatever replaces it.
TEST_F(Safety, AReplacedFileKeepsItsAclAndAttributes) {
  makeShiftedClip("in.mkv");
  // user::rw- group::r-- group:65534:--- mask::r-- other::---
  std::string acl = {2, 0, 0, 0};
  const auto entry = [&](uint16_t tag, uint16_t permissions, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl += static_cast<char>(tag >> (8 * i));
    for (int i = 0; i < 2; ++i) acl += static_cast<char>(permissions >> (8 * i));
    for (int i = 0; i < 4; ++i) acl += static_cast<char>(id >> (8 * i));
  };
  entry(0x01, 6, ~0u);
  entry(0x04, 4, ~0u);
  entry(0x08, 0, kNobody);
  entry(0x10, 4, ~0u);
  entry(0x20, 0, ~0u);
  const auto attribute = [&](const char* file, const char* name) {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr((dir_ / file).c_str(), name, value.data(), value.size());
    return n < 0 ? std::string("none") : value.substr(0, static_cast<size_t>(n));
  };
  const std::vector<const char*> names = {"out.mkv", "s.csv", "s.avs"};
  for (const char* name : names) {
    writeFile(dir_ / name, "# old\n");
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0640), 0);
    ASSERT_EQ(::setxattr((dir_ / name).c_str(), "user.kept", "yes", 3, 0), 0);
    if (::setxattr((dir_ / name).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
        0) {
      GTEST_SKIP() << "no ACLs on this file system";
    }
  }
  const Result r =
      run({{"in.mkv", "-o", "out.mkv", "--stats", "s.csv", "--script-file", "s.avs", "-q"}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : names) {
    EXPECT_EQ(attribute(name, "system.posix_acl_access"), acl) << name;
    EXPECT_EQ(attribute(name, "user.kept"), "yes") << name;
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
  EXPECT_EQ(readFile(dir_ / "s.avs").rfind("# old\nlast=last+Trim(", 0), 0u);
}

// With standard error (or output, or input) closed, the files the tool opens
// would take those descriptors and its notices would land in them.
TEST_F(Safety, ClosedStandardDescriptorsTakeNothing) {
  makeShiftedClip("in.mkv");
  for (const std::vector<int>& closed : {std::vector<int>{2}, {1, 2}, {0, 1, 2}}) {
    // Quiet: nothing is to be printed on standard output (see below).
    Launch launch{{"in.mkv", "-o", "out.mkv", "--stats", "s.csv", "-q"}};
    launch.closed = closed;
    const Result r = run(launch);
    EXPECT_EQ(r.status, 0) << closed.size();
    EXPECT_EQ(readFile(dir_ / "s.csv").rfind("frame,source_comb,", 0), 0u) << closed.size();
    EXPECT_TRUE(readFile(dir_ / "out.mkv").substr(0, 4) == "\x1a\x45\xdf\xa3") << closed.size();
  }
}

// A closed standard output is an error where something is to be printed on
// it, as for ls, and found before any work: nothing is written.
TEST_F(Safety, AClosedStandardOutputFailsWhatPrintsThere) {
  makeShiftedClip("in.mkv");
  const std::string closed = "kelbrin: standard output: is closed, so ";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the run succeeds
  };
  for (const Case& c : std::vector<Case>{
           {{"in.mkv", "--stats", "s.csv", "--suggest", "-q"},
            closed + "the suggestion cannot be printed\n"},
           {{"in.mkv", "--stats", "s.csv"},
            closed + "the summary cannot be printed (-q prints none)\n"},
           {{"--version"}, closed + "the text asked for cannot be printed\n"},
           {{"in.mkv", "--stats", "s.csv", "-q"}, ""},
       }) {
    Launch launch{c.args};
    launch.closed = {1};
    const Result r = run(launch);
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1) << c.args.back();
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(fs::exists(dir_ / "s.csv"), c.error.empty()) << c.args.back();
    fs::remove(dir_ / "s.csv");
  }
  // A summary that cannot be written fails the run too.
  Launch full{{"in.mkv", "--stats", "s.csv"}};
  full.standardOutput = "/dev/full";
  const Result r = run(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelbrin: standard output: cannot write the summary: No space left on device\n");
}

// One rule for what a name means: a file of that name if there is one
// ("file:x.mkv" included), FFmpeg's "file:" otherwise; the input, the checks
// and the script all follow it.
TEST_F(Safety, AFileNamedLikeAUrlIsThatFile) {
  makeClip("./file:x.mkv");  // ffmpeg itself would take "file:x.mkv" for x.mkv
  makeClip("x.mkv", 5);
  const std::string input = readFile(dir_ / "file:x.mkv");
  const std::string unrelated = readFile(dir_ / "x.mkv");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"file:x.mkv", "-o", "./file:x.mkv"},
            "./file:x.mkv: is the input file; choose another output"},
           {{"file:x.mkv", "--stats", "./file:x.mkv"},
            "./file:x.mkv: is the input file; choose another statistics file"},
           {{"file:x.mkv", "-o", "file:x.mkv"},
            "file:x.mkv: is the input file; choose another output"},
       }) {
    const Result r = run({c.args});
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n");
    EXPECT_TRUE(readFile(dir_ / "file:x.mkv") == input) << c.error;
  }
  // Another file of the shorter name is only another file.
  Result r = run({{"file:x.mkv", "-o", "x.mkv", "--avs", "x.avs"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(dir_ / "x.mkv") != unrelated);
  EXPECT_NE(readFile(dir_ / "x.avs").find("LWLibavVideoSource(\"file:x.mkv\")"), std::string::npos)
      << readFile(dir_ / "x.avs");
  EXPECT_TRUE(readFile(dir_ / "file:x.mkv") == input);
  // Where no file has the whole name, "file:" is FFmpeg's.
  r = run({{"file:x.mkv", "-o", "file:y.mkv"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "y.mkv"));
}

// An input that reads other files (a concat list, a playlist, protocols that
// wrap another name) could replace one of them with the output: refused,
// before any frame.
TEST_F(Safety, InputsThatReadOtherFilesAreRefused) {
  makeClip("in.mkv");
  const std::string clip = readFile(dir_ / "in.mkv");
  writeFile(dir_ / "list.ffconcat", "ffconcat version 1.0\nfile in.mkv\n");
  writeFile(dir_ / "list.m3u8",
            "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nin.mkv\n#EXT-X-ENDLIST\n");
  const std::string protocol =
      " protocol is not read: what it reads through is not checked against the files the run "
      "writes; give the file itself";
  const std::string list =
      " list names other files, which are not checked against the files the run writes: join "
      "them into one file first (ffmpeg -f concat -safe 0 -i LIST -c copy joined.mkv)";
  const std::string vobs = "; a DVD's VOBs join as they are: cat VTS_01_*.VOB | kelbrin - ...";
  struct Case {
    std::string input, error;
  };
  for (const Case& c : std::vector<Case>{
           {"list.ffconcat", "list.ffconcat: a concat" + list + vobs},
           {"list.m3u8", "list.m3u8: a hls" + list},
           {"cache:in.mkv", "cache:in.mkv: the cache" + protocol},
           {"async:in.mkv", "async:in.mkv: the async" + protocol},
           {"concat:in.mkv|in.mkv", "concat:in.mkv|in.mkv: the concat" + protocol + vobs},
           {"subfile:in.mkv", "subfile:in.mkv: the subfile" + protocol},
       }) {
    const Result r = run({{c.input, "-o", "in.mkv"}});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n");
    EXPECT_TRUE(readFile(dir_ / "in.mkv") == clip) << c.input;
  }
  // A pipe reaches no file.
  const std::string command =
      "cd '" + dir_.string() + "' && " KELBRIN_BINARY " pipe:0 -o piped.mkv -q < in.mkv";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir_ / "piped.mkv"));
}

// An image sequence reads every file of it: none of them, by any name, and
// no new name of a numbered pattern's, is written over.
TEST_F(Safety, TheFilesOfAnImageSequenceAreItsInput) {
  fs::create_directory(dir_ / "img");
  ffmpeg("-f lavfi -i testsrc=s=64x48:r=25 -frames:v 6 img/f%03d.png");
  fs::create_symlink("img/f003.png", dir_ / "link.png");
  const std::string frame = readFile(dir_ / "img/f003.png");
  const std::string sequence = "is a file of the input's image sequence; choose another ";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"img/f%03d.png", "--plot", "img/f003.png"}, "img/f003.png: " + sequence + "plot"},
           {{"img/f%03d.png", "--stats", "./img/f003.png"},
            "./img/f003.png: " + sequence + "statistics file"},
           {{"img/f%03d.png", "--script-file", "img/../img/f003.png"},
            "img/../img/f003.png: " + sequence + "segment script"},
           {{"img/f%03d.png", "--plot", "link.png"}, "link.png: " + sequence + "plot"},
           {{"img/f%03d.png", "--stats", "img/f0042.png"},
            "img/f0042.png: " + sequence + "statistics file"},
           {{"img/f*.png", "--plot", "img/f003.png"}, "img/f003.png: " + sequence + "plot"},
       }) {
    const Result r = run({c.args});
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n");
    EXPECT_EQ(readFile(dir_ / "img/f003.png"), frame) << c.args[2];
    EXPECT_FALSE(fs::exists(dir_ / "img/f0042.png"));
  }
  // Other names beside it are written.
  const Result r = run({{"img/f%03d.png", "--stats", "img/g003.png", "-q"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "img/g003.png"));
}

// Runs appending to one segment script at once each add their lines.
TEST_F(Safety, ParallelAppendsLoseNoLine) {
  makeShiftedClip("in.mkv");
  writeFile(dir_ / "s.avs", "# before\n");
  std::vector<pid_t> runs;
  for (int i = 0; i < 6; ++i) {
    // Each its own output, so that only the script is shared.
    runs.push_back(start(
        {{"in.mkv", "--script-file", "s.avs", "--stats", "s" + std::to_string(i) + ".csv", "-q"}}));
  }
  for (const pid_t pid : runs) EXPECT_EQ(finish(pid).status, 0);
  const std::string script = readFile(dir_ / "s.avs");
  EXPECT_EQ(script.rfind("# before\n", 0), 0u);
  size_t lines = 0;
  for (size_t at = script.find("last=last+Trim("); at != std::string::npos;
       at = script.find("last=last+Trim(", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 6u) << script;
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// A link to a file not yet made is kept, and the file made, as a shell's ">"
// does; in a folder that does not exist, the folder is named.
TEST_F(Safety, ADanglingLinkGetsItsTarget) {
  makeClip("in.mkv");
  fs::create_symlink("made.csv", dir_ / "link.csv");
  fs::create_symlink("nowhere/made.csv", dir_ / "lost.csv");
  Result r = run({{"in.mkv", "--stats", "link.csv"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(readFile(dir_ / "made.csv").rfind("frame,", 0), 0u);
  r = run({{"in.mkv", "--stats", "lost.csv"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kelbrin: lost.csv: the folder of its target nowhere: No such file or directory\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "lost.csv"));
}

// Where the system gives files no name until they are complete, nothing is
// left behind; elsewhere (FUSE, some network file systems) a killed run
// leaves its temporary file, which the next run in that folder removes: a
// file of this machine's temporary names whose process is gone.
TEST_F(Safety, TheNextRunRemovesWhatAKilledOneLeft) {
  makeClip("in.mkv");
  // A process that is gone, and the names its temporary files had.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string tag = temporaryNamePrefix();
  const std::string stale = tag + std::to_string(gone) + "-abcdef";
  const std::string alive = tag + std::to_string(::getpid()) + "-ghijkl";
  const std::string foreign = ".kb-00000000-" + std::to_string(gone) + "-mnopqr";
  for (const std::string& name : {stale, alive, foreign}) writeFile(dir_ / name, "left");
  const Result r = run({{"in.mkv", "--stats", "s.csv"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / stale));
  EXPECT_TRUE(fs::exists(dir_ / alive));    // its process runs: this test
  EXPECT_TRUE(fs::exists(dir_ / foreign));  // another machine's, or not the tool's
  for (const std::string& name : {alive, foreign}) fs::remove(dir_ / name);
}

// A name whose temporary file would not fit is refused before any frame, not
// after all the work (the input is a FIFO nobody writes: a later check hangs).
TEST_F(Safety, ANameWithNoRoomForItsTemporaryFileIsRefusedFirst) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // A folder path that leaves room for "/a" but not for the temporary name,
  // within the system's limit of PATH_MAX - 1 characters.
  // Made one folder at a time, relative to the last: the whole path from the
  // root would be too long to make.
  std::vector<std::string> parts;
  size_t length = 0;
  while (length + 201 < PATH_MAX - 8) {
    parts.push_back(std::string(200, 'd'));
    length += 201;
  }
  parts.push_back(std::string(PATH_MAX - 8 - length, 'e'));
  std::string folder;
  int at = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& part : parts) {
    ASSERT_EQ(::mkdirat(at, part.c_str(), 0755), 0);
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
    folder += (folder.empty() ? "" : "/") + part;
  }
  ::close(at);
  const std::string name = folder + "/a";
  ASSERT_LT(name.size(), static_cast<size_t>(PATH_MAX));
  const Result r = run({{"fifo", "--stats", name}}, 20s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelbrin: " + name + ": File name too long\n");
}

// A line asked for by name (--suggest) that cannot be written fails the run.
TEST_F(Safety, ASuggestionThatCannotBeWrittenFailsTheRun) {
  makeShiftedClip("in.mkv");
  Launch launch{{"in.mkv", "--suggest", "-q"}};
  launch.standardOutput = "/dev/full";
  const Result r = run(launch);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kelbrin: standard output: cannot write the suggestion: No space left on device\n");
}

// Whether a user who is neither owner nor in the group may run `file`: every
// folder on its way must let others through.
bool othersCanRun(const fs::path& file) {
  struct stat st {};
  for (fs::path p = fs::absolute(file); !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

// A folder the tool may not create files in is named, also where a link
// leads there. Root runs the tool as nobody, whom permissions hold back.
TEST_F(Safety, AFolderThatCannotBeWrittenIsNamed) {
  const bool root = ::geteuid() == 0;
  if (root && !othersCanRun(KELBRIN_BINARY)) {
    GTEST_SKIP() << "nobody cannot reach " << KELBRIN_BINARY << " (a folder closed to others)";
  }
  makeClip("in.mkv");
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(dir_ / "in.mkv",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir_ / "locked");
  writeFile(dir_ / "locked/old.csv", "old\n");
  fs::permissions(dir_ / "locked/old.csv", fs::perms::all);
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  fs::create_symlink("locked/new.csv", dir_ / "dangling.csv");
  fs::create_symlink("locked/old.csv", dir_ / "old.csv");
  fs::create_symlink("dangling.csv", dir_ / "chain.csv");
  const std::string denied = ": Permission denied";
  struct Case {
    std::string stats, error;
  };
  for (const Case& c : std::vector<Case>{
           {"locked/s.csv", "locked/s.csv: cannot create files in its directory" + denied},
           {"dangling.csv",
            "dangling.csv: cannot create files in the folder of its target "
            "locked" +
                denied},
           {"old.csv", "old.csv: cannot create files in the folder of its target locked" + denied},
           {"chain.csv",
            "chain.csv: cannot create files in the folder of its target locked" + denied},
       }) {
    Launch launch{{"in.mkv", "--stats", c.stats}};
    launch.asNobody = root;
    const Result r = run(launch);
    EXPECT_EQ(r.status, 1) << c.stats;
    EXPECT_EQ(r.err, "kelbrin: " + c.error + "\n");
    EXPECT_EQ(readFile(dir_ / "locked/old.csv"), "old\n");
    EXPECT_FALSE(fs::exists(dir_ / "locked/new.csv"));
    EXPECT_TRUE(fs::is_symlink(dir_ / c.stats) || c.stats == "locked/s.csv");
  }
}

// In a sticky folder another user's file cannot be renamed over: that is
// found before the input is opened (a FIFO nobody writes), not at the end.
TEST_F(Safety, AnotherUsersFileInAStickyFolderIsNamedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  if (!othersCanRun(KELBRIN_BINARY)) {
    GTEST_SKIP() << "nobody cannot reach " << KELBRIN_BINARY << " (a folder closed to others)";
  }
  makeClip("in.mkv");
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(dir_ / "in.mkv", fs::perms::all);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  fs::create_directory(dir_ / "tmp");
  ASSERT_EQ(::chmod((dir_ / "tmp").c_str(), 01777), 0);
  writeFile(dir_ / "tmp/theirs.csv", "theirs\n");
  ASSERT_EQ(::chmod((dir_ / "tmp/theirs.csv").c_str(), 0666), 0);
  fs::create_symlink("tmp/theirs.csv", dir_ / "link.csv");
  const std::string sticky =
      ": cannot be replaced: it belongs to another user, in a sticky folder (";
  for (const auto& [stats, error] : std::vector<std::pair<std::string, std::string>>{
           {"tmp/theirs.csv", "tmp/theirs.csv" + sticky + "its folder)"},
           {"link.csv", "link.csv" + sticky + "the folder of its target tmp)"},
       }) {
    Launch launch{{"fifo", "--stats", stats}};
    launch.asNobody = true;
    const Result r = run(launch, 20s);
    EXPECT_FALSE(r.timedOut) << stats;
    EXPECT_EQ(r.status, 1) << stats;
    EXPECT_EQ(r.err, "kelbrin: " + error + ", where only its owner may replace it\n");
    EXPECT_EQ(readFile(dir_ / "tmp/theirs.csv"), "theirs\n");
  }
  // A file of one's own there, and a new one, are written.
  writeFile(dir_ / "tmp/mine.csv", "mine\n");
  ASSERT_EQ(::chown((dir_ / "tmp/mine.csv").c_str(), kNobody, kNobody), 0);
  Launch own{{"in.mkv", "--stats", "tmp/mine.csv", "--script-file", "tmp/new.avs", "-q"}};
  own.asNobody = true;
  const Result r = run(own);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(dir_ / "tmp/mine.csv"), "mine\n");
}

// Memory running out anywhere, in any thread, is one message that says so
// and names the file and stage, never an abort or a library's own words.
TEST_F(Safety, RunningOutOfMemoryIsSaidAndNamesTheStage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than any limit here";
#endif
  if (!plotDrawingAvailable()) GTEST_SKIP() << "this build draws no plot (no cairo)";
  ffmpeg(
      "-f lavfi -i testsrc2=s=720x576:r=25:d=1 -f lavfi -i sine=d=1 -c:v mpeg2video "
      "-c:a mp2 in.mpg");
  int outOfMemory = 0, succeeded = 0;
  for (rlim_t megabytes = 150; megabytes <= 1800; megabytes += 50) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    Launch launch{{"in.mpg", "-o", "out.mkv", "--stats", "s.csv", "--plot", "p.png", "-q"}};
    launch.memoryLimit = megabytes << 20;
    for (const char* name : {"out.mkv", "s.csv", "p.png"}) fs::remove(dir_ / name);
    const Result r = run(launch);
    if (r.status == 127) continue;  // too little for the libraries to load
    if (r.status == 0) {
      ++succeeded;
      continue;
    }
    ASSERT_EQ(r.status, 1) << r.err;
    ++outOfMemory;
    const bool named = r.err.rfind("kelbrin: in.mpg: ", 0) == 0 ||
                       r.err.rfind("kelbrin: out.mkv: ", 0) == 0 ||
                       r.err.rfind("kelbrin: p.png: ", 0) == 0;
    EXPECT_TRUE(named) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Nothing half written, no temporary file left.
    for (const char* name : {"out.mkv", "s.csv", "p.png"}) EXPECT_FALSE(fs::exists(dir_ / name));
    EXPECT_TRUE(temporaryFiles().empty());
  }
  EXPECT_GT(outOfMemory, 0);
  EXPECT_GT(succeeded, 0);
}

}  // namespace
}  // namespace kelbrin::tool
