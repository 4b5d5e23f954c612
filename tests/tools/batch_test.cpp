// The batch form: many files in one command, each run as a single run is,
// resumable after a stop or a kill, its table whole, split into shards that
// any scheduler (here GNU Parallel) can run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_support.h"
#include "tools/kelbrin/batch/batch_form.h"
#include "tools/kelbrin/batch/batch_plan.h"
#include "tools/kelbrin/batch/batch_table.h"
#include "tools/kelbrin/options.h"

namespace kelbrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tool::TableRow;

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::map<std::string, TableRow> tableOf(const fs::path& path) {
  std::vector<TableRow> rows;
  EXPECT_EQ(tool::readTable(path.string(), rows), tool::TableRead::kRead) << path;
  std::map<std::string, TableRow> byInput;
  for (TableRow& r : rows) byInput[r.input] = r;
  return byInput;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The processes below `pid`, however deep; with `deep` false, its children.
std::vector<pid_t> descendants(pid_t pid, bool deep = true) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (state != 'Z') children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const pid_t c : children[p]) {
      found.push_back(c);
      if (deep) todo.push_back(c);
    }
  }
  return found;
}

std::string commandLineOf(pid_t pid) {
  std::string line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.find(" Z ", close) == close + 1;
}

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// Writes `part` into a FIFO once a reader opens it (`after` that) and holds
// the FIFO open without more until it is destroyed: a run reading it waits
// until stopped. `end`: the FIFO is closed once written.
class FifoFeed {
 public:
  FifoFeed(const fs::path& fifo, std::string part, std::chrono::milliseconds after = 0ms,
           bool end = false)
      : part_(std::move(part)), after_(after), end_(end), thread_([this, fifo] { feed(fifo); }) {}
  ~FifoFeed() {
    stop_ = true;
    thread_.join();
  }

 private:
  void feed(const fs::path& fifo) {
    // A reader that is stopped makes the write fail (EPIPE), not the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int fd = -1;
    // Opened to write without a reader, a FIFO fails at once with O_NONBLOCK.
    while (!stop_ && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    std::this_thread::sleep_for(after_);
    for (size_t at = 0; at < part_.size() && !stop_;) {
      const ssize_t n = ::write(fd, part_.data() + at, part_.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    while (!stop_ && !end_) std::this_thread::sleep_for(5ms);
    ::close(fd);
  }

  std::string part_;
  std::chrono::milliseconds after_;
  bool end_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Batch : public ToolTest {
 protected:
  void SetUp() override {
    NEEDS_FFMPEG();
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
  }

  // Small real clips: either field late, not shifted (with its sound),
  // cut short, and a file that is no video.
  void makeClips() {
    const std::string media = KELBRIN_MEDIA_DIR;
    const std::string frames = " -frames:v 30 ";
    ASSERT_TRUE(ffmpeg("-i " + media + "/mdn_flower.webm -vf scale=160:120,phase=mode=b" + frames +
                       "-an -c:v ffv1 in/b.mkv"));
    ASSERT_TRUE(ffmpeg("-i " + media + "/kivy_city.mpg -vf scale=160:120,phase=mode=t" + frames +
                       "-an -c:v mpeg2video -q:v 2 in/t.mpg"));
    ASSERT_TRUE(ffmpeg("-i " + media + "/mdn_friday.mp4 -vf scale=160:120" + frames +
                       "-c:v libx264 -c:a copy -shortest in/n.mp4"));
    const std::string whole = readFile(dir_ / "in/t.mpg");
    ASSERT_GT(whole.size(), 60000u);
    writeFile(dir_ / "in/cut.mpg", whole.substr(0, 40000));
    std::string noVideo;
    for (int i = 0; i < 400; ++i) noVideo += "not a video, ";
    writeFile(dir_ / "in/bad.vob", noVideo);
  }

  // The video stream's packets, one line each (ffmpeg's framemd5 of them).
  std::string videoPackets(const std::string& file) {
    const std::string list = file + ".packets";
    EXPECT_TRUE(ffmpeg("-i " + quoted(file) + " -map 0:v -c copy -f framemd5 " + quoted(list)))
        << file;
    std::string lines;
    std::istringstream in(readFile(dir_ / list));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') lines += line + "\n";
    }
    fs::remove(dir_ / list);
    return lines;
  }

  // The temporary files runs leave where they are killed; none, where the
  // file system writes files unnamed.
  std::vector<std::string> leftovers(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / folder)) {
      const std::string name = e.path().filename();
      if (name.rfind(".kb-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // The most a process has written into one file in `folder` that has no
  // name there yet (unnamed, or under a temporary name).
  int64_t writtenInto(pid_t pid, const std::string& folder) const {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string where = (dir_ / folder).string() + "/";
    int64_t most = 0;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(fds, error)) {
      const std::string target = fs::read_symlink(e.path(), error).string();
      if (target.rfind(where, 0) != 0) continue;
      if (target.find(" (deleted)") == std::string::npos &&
          target.find("/.kb-") == std::string::npos) {
        continue;
      }
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) most = std::max<int64_t>(most, st.st_size);
    }
    return most;
  }

  // Starts `program` with `args` in the test's folder, its output to
  // files, the stop signals at their defaults.
  pid_t start(const std::string& program, const std::vector<std::string>& args,
              const std::string& tag = "batch", const std::string& input = "/dev/null") {
    const std::string out = (dir_ / (tag + ".out")).string();
    const std::string err = (dir_ / (tag + ".err")).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int in = ::open(input.c_str(), O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }
  pid_t startTool(const std::vector<std::string>& args, const std::string& tag = "batch",
                  const std::string& input = "/dev/null") {
    return start(binary(), args, tag, input);
  }

  // The exit code; -1 when killed or still running after a minute.
  ToolResult finish(pid_t pid, const std::string& tag = "batch") {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        raw = -1;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return {raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir_ / (tag + ".out")),
            readFile(dir_ / (tag + ".err"))};
  }

  // Waits (a minute at most) until `done` holds.
  template <class Condition>
  bool waitFor(Condition done, std::chrono::seconds most = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool rowIs(const std::string& table, const std::string& input, const std::string& result) {
    if (!fs::exists(dir_ / table)) return false;
    std::vector<TableRow> rows;
    tool::readTable((dir_ / table).string(), rows);
    for (const TableRow& r : rows) {
      if (r.input == input) return r.result == result;
    }
    return false;
  }
};

// What each file's run writes is what a single run of it writes, byte for
// byte in the video and the statistics; its summary fills the file's row,
// a file that fails is recorded and the others go on, and no more runs go
// at once than --jobs.
TEST_F(Batch, RunsEveryFileAsASingleRunDoes) {
  makeClips();
  std::atomic<bool> running{true};
  std::atomic<pid_t> batch{0};
  size_t mostAtOnce = 0;
  std::thread watch([&] {
    while (running) {
      if (const pid_t p = batch) {
        size_t runs = 0;
        // The batch's own children: a run's runtime may start helpers
        // (LeakSanitizer's tracer) that are no runs.
        for (const pid_t d : descendants(p, false))
          runs += commandLineOf(d).find("--stats") != std::string::npos;
        mostAtOnce = std::max(mostAtOnce, runs);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  batch = startTool({"in", "-o", "out/{name}.mkv", "--stats", "out/{name}.csv", "--table", "t.csv",
                     "--jobs", "2"});
  const ToolResult r = finish(batch);
  running = false;
  watch.join();
  EXPECT_EQ(r.status, 1) << r.err;  // bad.vob failed
  EXPECT_LE(mostAtOnce, 2u);
  EXPECT_GE(mostAtOnce, 1u);
  EXPECT_NE(r.out.find("kelbrin: 5 files in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 4 done, 0 skipped (done before), 1 failed\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("failed: in/bad.vob: Invalid data found when processing input\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("kelbrin: in/bad.vob: failed: Invalid data found when processing input"),
            std::string::npos)
      << r.err;

  const std::map<std::string, TableRow> rows = tableOf(dir_ / "t.csv");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.at("in/bad.vob").result, "failed: Invalid data found when processing input");
  EXPECT_EQ(rows.at("in/bad.vob").frames, "");
  fs::create_directories(dir_ / "single");
  for (const std::string name : {"b", "t", "n", "cut"}) {
    const TableRow& row = rows.at("in/" + name +
                                  (name == "b"   ? ".mkv"
                                   : name == "n" ? ".mp4"
                                                 : ".mpg"));
    SCOPED_TRACE(row.input);
    const ToolResult single =
        run(quoted(row.input) + " -o single/" + name + ".mkv --stats single/" + name + ".csv");
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(row.result, "done");
    EXPECT_EQ(row.outputs, "out/" + name + ".mkv; out/" + name + ".csv");
    EXPECT_EQ(row.verdict, firstLine(single.out));
    const std::string totals = "kelbrin: " + row.frames + " frames in ";
    EXPECT_NE(single.out.find(totals), std::string::npos) << single.out;
    EXPECT_NE(single.out.find(row.normal + " Normal, " + row.shifted + " Shifted"),
              std::string::npos)
        << single.out;
    EXPECT_EQ(row.damage.empty(), single.out.find("\ndamage: ") == std::string::npos);
    if (!row.damage.empty()) {
      EXPECT_NE(single.out.find("\ndamage: " + row.damage + "\n"), std::string::npos);
    }
    EXPECT_EQ(videoPackets("out/" + name + ".mkv"), videoPackets("single/" + name + ".mkv"));
    EXPECT_EQ(readFile(dir_ / "out" / (name + ".csv")),
              readFile(dir_ / "single" / (name + ".csv")));
  }
  EXPECT_EQ(rows.at("in/b.mkv").verdict.rfind("field-shifted film, ", 0), 0u);
  EXPECT_EQ(rows.at("in/t.mpg").verdict.rfind("field-shifted film, ", 0), 0u);
  EXPECT_NE(rows.at("in/b.mkv").verdict, rows.at("in/t.mpg").verdict);  // the other field late
  EXPECT_EQ(rows.at("in/n.mp4").verdict, "not field-shifted");
  EXPECT_NE(rows.at("in/cut.mpg").damage, "");
  EXPECT_TRUE(leftovers("out").empty());
}

// A file that cannot be written whole (here: larger than the system lets a
// file grow, as on a full disk) fails alone and leaves nothing behind.
TEST_F(Batch, AFileThatCannotBeWrittenFailsAlone) {
  makeClips();
  // dash counts 512-byte blocks: 150 kB, more than the short clip's output.
  const ToolResult r = runAsIs("in -o 'out/{name}.mkv' --table t.csv", "ulimit -f 300 &&");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::map<std::string, TableRow> rows = tableOf(dir_ / "t.csv");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.at("in/cut.mpg").result, "done");
  EXPECT_TRUE(fs::exists(dir_ / "out/cut.mkv"));
  for (const std::string name : {"b", "t"}) {
    const std::string out = "out/" + name + ".mkv";
    const TableRow& row = rows.at("in/" + name + (name == "b" ? ".mkv" : ".mpg"));
    EXPECT_EQ(row.result, "failed: " + out + ": cannot write: File too large");
    EXPECT_FALSE(fs::exists(dir_ / out));
  }
  EXPECT_TRUE(leftovers("out").empty());
}

// A batch run again does only what is left: files whose outputs exist are
// skipped with their rows of before, a missing output is made again, -y
// runs everything again, and a batch stopped (SIGTERM) or killed (SIGKILL,
// its runs then stopped by the system) leaves no part of a file behind and
// its table whole.
TEST_F(Batch, GoesOnWhereItStopped) {
  makeClips();
  fs::remove(dir_ / "in/bad.vob");
  fs::remove(dir_ / "in/cut.mpg");
  const std::vector<std::string> args = {"in",     "-o", "out/{name}.mkv", "--table", "t.csv",
                                         "--jobs", "1"};
  ToolResult r = finish(startTool(args));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, TableRow> first = tableOf(dir_ / "t.csv");
  const std::string packets = videoPackets("out/t.mkv");

  fs::remove(dir_ / "out/t.mkv");
  r = finish(startTool(args));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": 1 done, 2 skipped (done before), 0 failed\n"), std::string::npos)
      << r.out;
  std::map<std::string, TableRow> again = tableOf(dir_ / "t.csv");
  for (const auto& [input, row] : first) {
    SCOPED_TRACE(input);
    TableRow expected = row;
    if (input == "in/t.mpg") {
      EXPECT_EQ(again[input].result, "done");
      EXPECT_EQ(again[input].verdict, row.verdict);
      continue;
    }
    EXPECT_EQ(again[input].result, "skipped");
    EXPECT_EQ(again[input].verdict, row.verdict);
    EXPECT_EQ(again[input].frames, row.frames);
    EXPECT_EQ(again[input].seconds, row.seconds);
  }
  EXPECT_EQ(videoPackets("out/t.mkv"), packets);

  std::vector<std::string> redo = args;
  redo.push_back("-y");
  r = finish(startTool(redo));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": 3 done, 0 skipped (done before), 0 failed\n"), std::string::npos)
      << r.out;

  // A file whose run waits for its input (a FIFO fed part of a longer clip)
  // is stopped in the middle of its output (NUT: written as it comes).
  ASSERT_TRUE(ffmpeg("-i " + std::string(KELBRIN_MEDIA_DIR) +
                     "/kivy_city.mpg -vf scale=160:120 -frames:v 120 -an -c:v ffv1 long.mkv"));
  const std::vector<std::string> nut = {"in",      "-o",    "out/{name}.nut", "-c:v", "ffv1",
                                        "--table", "t.csv", "--jobs",         "1"};
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    fs::remove(dir_ / "t.csv");
    fs::remove(dir_ / "in/m.mkv");
    ASSERT_EQ(::mkfifo((dir_ / "in/m.mkv").c_str(), 0644), 0);
    const pid_t batch = startTool(nut);
    // Two thirds of a clip: enough for frames to be written, not for all.
    const std::string clip = readFile(dir_ / "long.mkv");
    FifoFeed feed(dir_ / "in/m.mkv", clip.substr(0, clip.size() * 2 / 3));
    // b.mkv is done, m.mkv is being written.
    ASSERT_TRUE(waitFor([&] { return rowIs("t.csv", "in/b.mkv", "done"); }));
    std::vector<pid_t> runs;
    ASSERT_TRUE(waitFor([&] {
      runs = descendants(batch, false);
      return runs.size() == 1 && commandLineOf(runs[0]).find("in/m.mkv") != std::string::npos &&
             writtenInto(runs[0], "out") > 4096;
    }));
    ::kill(batch, sig);
    r = finish(batch);
    EXPECT_EQ(r.status, sig == SIGTERM ? 128 + SIGTERM : -1) << r.err;
    EXPECT_TRUE(waitFor([&] { return gone(runs[0]); }, 10s));
    EXPECT_TRUE(fs::exists(dir_ / "out/b.nut"));
    EXPECT_FALSE(fs::exists(dir_ / "out/m.nut"));
    EXPECT_FALSE(fs::exists(dir_ / "out/n.nut"));
    EXPECT_TRUE(leftovers("out").empty());
    const std::map<std::string, TableRow> stopped = tableOf(dir_ / "t.csv");
    ASSERT_EQ(stopped.size(), 4u);
    EXPECT_EQ(stopped.at("in/b.mkv").result, "done");
    EXPECT_EQ(stopped.at("in/m.mkv").result, "pending");
    EXPECT_EQ(stopped.at("in/n.mp4").result, "pending");

    // The FIFO gives way to a file, and the batch goes on.
    fs::remove(dir_ / "in/m.mkv");
    fs::copy_file(dir_ / "long.mkv", dir_ / "in/m.mkv");
    r = finish(startTool(nut));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 3 done, 1 skipped (done before), 0 failed\n"), std::string::npos)
        << r.out;
    const ToolResult single = run("long.mkv -c:v ffv1 -o long.nut");
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(videoPackets("out/m.nut"), videoPackets("long.nut"));
    fs::remove(dir_ / "in/m.mkv");
  }
}

// Everything the batch would refuse is refused before any file is run.
TEST_F(Batch, RefusesBeforeAnyWork) {
  makeClips();
  writeFile(dir_ / "n.mkv", "");
  writeFile(dir_ / "notes.csv", "a,b\n1,2\n");
  writeFile(dir_ / "b.txt", "in/b.mkv\n");
  std::string list = "in/b.mkv\nin/t";
  list += '\0';
  writeFile(dir_ / "list.txt", list + ".mpg\n");
  struct Case {
    std::string args;
    int status;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"in -o out/x.mkv", 2,
            "kelbrin: out/x.mkv: would be written for both 'in/b.mkv' and 'in/bad.vob'; a batch "
            "names each file's outputs apart ({name} in every pattern, and inputs of different "
            "names)"},
           {"in -o 'in/{name}.mkv'", 2,
            "kelbrin: in/b.mkv: is the input of its own run; write the outputs into another "
            "folder"},
           {"in/n.mp4 n.mkv -o '{name}.mkv'", 2,
            "kelbrin: n.mkv: would be written for 'in/n.mp4' but is an input of the batch; write "
            "the outputs into another folder"},
           {"in -o 'out/{name}.mkv' --table in/b.mkv", 2,
            "kelbrin: in/b.mkv: the table is an input of the batch"},
           {"in -o 'out/{name}.mkv' --table out/t.mkv", 2,
            "kelbrin: out/t.mkv: the table would be written for 'in/t.mpg' too"},
           {"in -o 'out/{name}.mkv' --stats 'out/{name}.mkv'", 1,
            "kelbrin: out/b.mkv: is also the output; choose another statistics file"},
           {"in -o 'out/{name}.mkv' --script", 2,
            "kelbrin: --script and --script-file append to one file at every run, so a batch run "
            "again would add a file's lines twice; give each file a whole script: --avs "
            "'{name}.avs'"},
           {"in -o 'out/{name}.mkv' --suggest", 2,
            "kelbrin: --suggest prints the settings for one file; run it on one file"},
           {"- -o 'out/{name}.mkv'", 2,
            "kelbrin: -: a batch does not read its videos from standard input; name the files, or "
            "list them with --inputs"},
           {"--demo --table t.csv", 2, "kelbrin: --demo runs the built-in sample, not a batch"},
           {"in -o 'out/{name}.mkv' --shard 0/2", 2,
            "kelbrin: option --shard needs K/N, this shard's number from 1 to N of N shards (at "
            "most 1000000), not '0/2'"},
           {"in -o 'out/{name}.mkv' --shard 3/2", 2, "not '3/2'"},
           {"in -o 'out/{name}.mkv' --shard 2", 2, "not '2'"},
           {"in -o 'out/{name}.mkv' --jobs 0", 2,
            "kelbrin: option --jobs needs a number of files from 1 to 256, not '0'"},
           {"in -o 'out/{name}.mkv' --engage 150", 2,
            "kelbrin: option --engage is a setting of the plug-in's decision: it needs --decide "
            "plugin (the default auto decision takes no settings)"},
           {"in -o 'out/{name}.mkv' --table notes.csv", 1,
            "kelbrin: notes.csv: is not the table of a batch (its first line is not the table's "
            "header), so it is not replaced; choose another --table or remove it"},
           {"in -o 'nowhere/{name}.mkv'", 1, "kelbrin: nowhere/b.mkv: No such file or directory"},
           {"--inputs b.txt --stats '{name}.txt'", 2,
            "kelbrin: b.txt: the list of inputs would be written for 'in/b.mkv'"},
           {"--inputs missing.txt -o 'out/{name}.mkv'", 1,
            "kelbrin: missing.txt: No such file or directory"},
           {"--inputs list.txt -o 'out/{name}.mkv'", 1,
            "kelbrin: list.txt, line 2: a name with a NUL byte in it (is this a list of names?)"},
           // Several inputs without a pattern are a mistake of the single run.
           {"in/b.mkv in/t.mpg -o out.mkv", 2,
            "kelbrin: more than one input given: 'in/b.mkv' and 'in/t.mpg' (an output is named "
            "with -o: -o in/t.mpg)"},
       }) {
    SCOPED_TRACE(c.args);
    const ToolResult r = runAsIs(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "t.csv"));
    EXPECT_EQ(readFile(dir_ / "notes.csv"), "a,b\n1,2\n");
  }
}

// On a terminal one progress line stands for the whole batch (files,
// frames per second, time left); the runs show none of their own.
TEST_F(Batch, ShowsOneProgressLineForAllItsFiles) {
  makeClips();
  // The second file's run waits a while for its input: the batch is long
  // enough to tell the time left.
  ASSERT_EQ(::mkfifo((dir_ / "in/m.mkv").c_str(), 0644), 0);
  FifoFeed feed(dir_ / "in/m.mkv", readFile(dir_ / "in/b.mkv"), 1500ms, true);
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here (/dev/pts)";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(slave, 2);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::close(master);
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    const std::string tool = binary();
    ::execl(tool.c_str(), tool.c_str(), "in/b.mkv", "in/m.mkv", "in/t.mpg", "-o", "out/{name}.mkv",
            "--jobs", "1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << shown;
  EXPECT_NE(shown.find("\rkelbrin: 1/3 files  "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" fps  ETA "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("kelbrin: frame "), std::string::npos) << shown;
  // Cleared at the end.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
}

// Inputs come from names, folders (their files, not hidden ones nor
// subfolders) and lists (one name a line; empty lines and a CR at the end
// of one are no part of a name), each once, in the order of their names.
TEST_F(Batch, TakesInputsFromFoldersAndLists) {
  makeClips();
  fs::remove(dir_ / "in/bad.vob");
  fs::create_directories(dir_ / "in/sub");
  fs::copy_file(dir_ / "in/b.mkv", dir_ / "in/sub/x.mkv");
  fs::copy_file(dir_ / "in/b.mkv", dir_ / "in/.hidden.mkv");
  fs::create_directories(dir_ / "more");
  fs::copy_file(dir_ / "in/n.mp4", dir_ / "more/a, \"quoted\" name.mp4");
  writeFile(dir_ / "list.txt", "in/sub/x.mkv\r\n\nmore\nin/b.mkv\n");
  const ToolResult r = run("in --inputs list.txt -o 'out/{name}.mkv' --table t.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, TableRow> rows = tableOf(dir_ / "t.csv");
  std::vector<std::string> inputs;
  for (const auto& [input, row] : rows) {
    inputs.push_back(input);
    EXPECT_EQ(row.result, "done") << input;
  }
  EXPECT_EQ(inputs, (std::vector<std::string>{"in/b.mkv", "in/cut.mpg", "in/n.mp4", "in/sub/x.mkv",
                                              "in/t.mpg", "more/a, \"quoted\" name.mp4"}));
  EXPECT_TRUE(fs::exists(dir_ / "out/a, \"quoted\" name.mkv"));
  EXPECT_FALSE(fs::exists(dir_ / "out/.hidden.mkv"));

  // The same list from standard input.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  const ToolResult piped =
      finish(startTool({"--inputs", "-", "-o", "out/{name}.mkv"}, "batch", path("list.txt")));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("kelbrin: 3 files in "), std::string::npos) << piped.out;
}

// Shards split the sorted inputs between them, each file into one, so that
// shards run anywhere make up the whole batch.
TEST_F(Batch, ShardsSplitTheBatch) {
  makeClips();
  fs::remove(dir_ / "in/bad.vob");
  std::map<std::string, int> shardOf;
  for (int k = 1; k <= 3; ++k) {
    const std::string table = "t" + std::to_string(k) + ".csv";
    const ToolResult r =
        run("in -o 'out/{name}.mkv' --table " + table + " --shard " + std::to_string(k) + "/3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kelbrin: shard " + std::to_string(k) + "/3, "), std::string::npos);
    for (const auto& [input, row] : tableOf(dir_ / table)) {
      EXPECT_EQ(row.result, "done");
      EXPECT_TRUE(shardOf.emplace(input, k).second) << input << " in two shards";
    }
  }
  // Round the sorted names: b, cut, n, t.
  EXPECT_EQ(shardOf, (std::map<std::string, int>{
                         {"in/b.mkv", 1}, {"in/cut.mpg", 2}, {"in/n.mp4", 3}, {"in/t.mpg", 1}}));
  const ToolResult empty = run("in/b.mkv -o 'out/{name}.mkv' --shard 2/2");
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find("kelbrin: shard 2/2, 0 of 1 files in "), std::string::npos) << empty.out;
}

// Shards run by GNU Parallel, all at once, give the single runs' outputs;
// one shard killed while a file of it is half written loses nothing, and
// the same command again does what was left.
TEST_F(Batch, ShardsThroughGnuParallel) {
  const std::string parallel = programOnPath("parallel");
  if (parallel.empty()) GTEST_SKIP() << "needs GNU Parallel (Debian's parallel)";
  makeClips();
  fs::remove(dir_ / "in/bad.vob");
  fs::remove(dir_ / "in/cut.mpg");
  // Nine inputs: copies of the three clips. Sorted, shard 2 has c1, c4 and
  // c7; c4 is a FIFO that stalls it.
  const std::string sources[] = {"in/b.mkv", "in/t.mpg", "in/n.mp4"};
  fs::create_directories(dir_ / "src");
  for (int i = 0; i < 9; ++i) {
    const std::string name = dir_ / "src" / ("c" + std::to_string(i) + ".mkv");
    if (i == 4) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
    } else {
      fs::copy_file(dir_ / sources[i % 3], name);
    }
  }
  fs::create_directories(dir_ / "tables");
  const std::vector<std::string> args = {"--will-cite", "-j",
                                         "3",           "-q",
                                         binary(),      "src",
                                         "-o",          "out/{name}.mkv",
                                         "--table",     "tables/{}.csv",
                                         "--jobs",      "1",
                                         "--shard",     "{}/3",
                                         ":::",         "1",
                                         "2",           "3"};
  const pid_t first = start(parallel, args, "parallel");
  ASSERT_TRUE(waitFor([&] {
    return rowIs("tables/1.csv", "src/c6.mkv", "done") &&
           rowIs("tables/3.csv", "src/c8.mkv", "done") &&
           rowIs("tables/2.csv", "src/c1.mkv", "done");
  }));
  pid_t shard2 = 0;
  ASSERT_TRUE(waitFor([&] {
    for (const pid_t p : descendants(first)) {
      // The batch itself, not a shell that started it.
      const std::string line = commandLineOf(p);
      if (line.rfind(binary() + " ", 0) == 0 && line.find("--shard 2/3") != std::string::npos) {
        shard2 = p;
      }
    }
    // Its run of c4 is waiting for the FIFO.
    for (const pid_t p : descendants(shard2, false)) {
      if (commandLineOf(p).find("src/c4.mkv") != std::string::npos) return true;
    }
    return false;
  }));
  std::vector<pid_t> runs = descendants(shard2, false);
  ::kill(shard2, SIGKILL);
  const ToolResult killed = finish(first, "parallel");
  EXPECT_NE(killed.status, 0);
  // The runs of the shard killed end with it, the one waiting too.
  for (const pid_t run : runs) EXPECT_TRUE(waitFor([&] { return gone(run); }, 10s)) << run;
  EXPECT_FALSE(fs::exists(dir_ / "out/c4.mkv"));
  EXPECT_FALSE(fs::exists(dir_ / "out/c7.mkv"));
  EXPECT_TRUE(leftovers("out").empty());

  fs::remove(dir_ / "src/c4.mkv");
  fs::copy_file(dir_ / sources[1], dir_ / "src/c4.mkv");
  const ToolResult again = finish(start(parallel, args, "parallel"), "parallel");
  ASSERT_EQ(again.status, 0) << again.err;
  std::map<std::string, std::string> results;
  for (int k = 1; k <= 3; ++k) {
    for (const auto& [input, row] : tableOf(dir_ / "tables" / (std::to_string(k) + ".csv"))) {
      EXPECT_TRUE(results.emplace(input, row.result).second) << input;
    }
  }
  EXPECT_EQ(results.size(), 9u);
  for (const auto& [input, result] : results) {
    const bool left = input == "src/c4.mkv" || input == "src/c7.mkv";
    EXPECT_EQ(result, left ? "done" : "skipped") << input;
  }
  fs::create_directories(dir_ / "single");
  for (int i = 0; i < 3; ++i) {
    const ToolResult single = run(sources[i] + " -o single/" + std::to_string(i) + ".mkv");
    ASSERT_EQ(single.status, 0) << single.err;
    const std::string expected = videoPackets("single/" + std::to_string(i) + ".mkv");
    for (int c = i; c < 9; c += 3) {
      EXPECT_EQ(videoPackets("out/c" + std::to_string(c) + ".mkv"), expected) << c;
    }
  }
}

// The table as written and read again: any name survives, and rows or
// files that are not what a batch writes are not taken for its own.
TEST(BatchTable, KeepsEveryNameAndTakesOnlyItsOwnRows) {
  TempDir temp("kelbrin-table");
  const std::string path = (temp.path() / "t.csv").string();
  std::vector<TableRow> rows(3);
  rows[0] = {"in/a, \"b\"\nc.vob",
             "out/x.mkv; out/y.csv",
             "25",
             "not field-shifted",
             "25",
             "0",
             "",
             "",
             "1.25",
             "done"};
  rows[1] = {"in/\r.vob", "out/r.mkv", "", "", "", "", "", "", "0.10", "failed: cannot"};
  rows[2] = {"in/p.vob", "out/p.mkv", "", "", "", "", "", "", "", "pending"};
  tool::writeTable(path, rows);
  std::vector<TableRow> back;
  ASSERT_EQ(tool::readTable(path, back), tool::TableRead::kRead);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tool::tableText({back[i]}), tool::tableText({rows[i]}));
  }

  struct Case {
    std::string text;
    tool::TableRead read;
    size_t rows;
  };
  const std::string header = tool::tableHeader() + "\n";
  const std::string good = "a.vob,a.mkv,3,v,3,0,,,0.5,done\n";
  for (const Case& c : std::vector<Case>{
           {"", tool::TableRead::kNone, 0},
           {header, tool::TableRead::kRead, 0},
           {header + good, tool::TableRead::kRead, 1},
           {header + good + "b.vob,b.mkv,x3,v,3,0,,,0.5,done\n", tool::TableRead::kRead, 1},
           {header + good + "b.vob,b.mkv,3,v,3,0,,,0.5,finished\n", tool::TableRead::kRead, 1},
           {header + good + "b.vob,b.mkv,3,v,3,0,,,0.5s,done\n", tool::TableRead::kRead, 1},
           {header + good + "b.vob,b.mkv,3,v,3,0,,,0.5\n", tool::TableRead::kRead, 1},
           {header + good + ",b.mkv,3,v,3,0,,,0.5,done\n", tool::TableRead::kRead, 1},
           {header + good + "b.vob,b.mkv,3,\"v\nw\",3,0,,,0.5,done\n", tool::TableRead::kRead, 1},
           {header + good + "\"b.vob,b.mkv,3,v,3,0,,,0.5,done\n", tool::TableRead::kRead, 0},
           {"input,outputs\n" + good, tool::TableRead::kNotTable, 0},
           {tool::tableHeader() + ",more\n" + good, tool::TableRead::kNotTable, 0},
       }) {
    SCOPED_TRACE(c.text);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    std::vector<TableRow> read;
    EXPECT_EQ(tool::readTable(path, read), c.read);
    EXPECT_EQ(read.size(), c.rows);
  }
}

// A row is filled from the run's summary as it prints it.
TEST(BatchTable, ReadsTheSummaryOfARun) {
  TableRow row;
  ASSERT_TRUE(
      tool::readSummary("field-shifted film, bottom field late, frames 1-5 (5 of 6)\n"
                        "interlaced video at frames 8-25: left as it came; deinterlace it\n"
                        "kelbrin: 6 frames in 0.03 s (180.6 fps): 1 Normal, 5 Shifted\n"
                        "unsure: weak evidence at frames 7 (see --plot or --stats)\n"
                        "damage: 1 frame decoded with errors (concealed by the decoder)\n"
                        "segments:\n  Normal 0 - 0 (1 frame)\noutput: cut.mkv (ffv1, yuv420p)\n",
                        row));
  EXPECT_EQ(row.verdict, "field-shifted film, bottom field late, frames 1-5 (5 of 6)");
  EXPECT_EQ(row.frames, "6");
  EXPECT_EQ(row.normal, "1");
  EXPECT_EQ(row.shifted, "5");
  EXPECT_EQ(row.unsure, "weak evidence at frames 7 (see --plot or --stats)");
  EXPECT_EQ(row.damage, "1 frame decoded with errors (concealed by the decoder)");
  TableRow none;
  EXPECT_FALSE(tool::readSummary("kelbrin: in.vob: no video frames\n", none));
}

// Which command lines are batches, and what {name} stands for.
TEST(BatchForm, PatternsAndOptionsMakeABatch) {
  struct Case {
    std::vector<const char*> args;
    bool batch;
  };
  for (const Case& c : std::vector<Case>{
           {{"a.vob", "-o", "x.mkv"}, false},
           {{"a.vob", "-o", "{name}.mkv"}, true},
           {{"a.vob", "--stats", "s/{name}.csv"}, true},
           {{"a.vob", "-o", "x.mkv", "--table", "t.csv"}, true},
           {{"a.vob", "-o", "x.mkv", "--jobs", "2"}, true},
           {{"a.vob", "-o", "x.mkv", "--shard", "1/2"}, true},
           {{"--inputs", "l.txt", "-o", "x.mkv"}, true},
           {{"/", "-o", "x.mkv"}, true},  // a folder
       }) {
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "kelbrin");
    tool::Options o;
    EXPECT_EQ(tool::parseOptions(static_cast<int>(args.size()), args.data(), o), "");
    EXPECT_EQ(o.batch.active, c.batch) << args[1];
    // A run of a batch is never a batch.
    tool::Options single;
    single.batch.single = true;
    tool::parseOptions(static_cast<int>(args.size()), args.data(), single);
    EXPECT_FALSE(single.batch.active);
  }
  for (const auto& [input, name] : std::vector<std::pair<std::string, std::string>>{
           {"in/a.b.vob", "a.b"}, {"a", "a"}, {"x/.hidden", ".hidden"}, {"file:in/c.mkv", "c"}}) {
    EXPECT_EQ(tool::nameOfInput(input), name) << input;
  }
  EXPECT_EQ(tool::expandPattern("o/{name}-{name}.{nam}", "a"), "o/a-a.{nam}");
}

}  // namespace
}  // namespace kelbrin::test
