#pragma once
// Running the built kelbrin binary and the ffmpeg program in a test's own
// folder.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ffmpeg_run.h"
#include "support/temp_dir.h"

namespace kelbrin::test {

struct ToolResult {
  int status;
  std::string out, err;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

class ToolTest : public ::testing::Test {
 protected:
  // The tool under test; KELBRIN_TEST_BINARY names another build to compare
  // with (an older one, to see a test fail before a change).
  static std::string binary() {
    const char* other = std::getenv("KELBRIN_TEST_BINARY");
    return other && *other ? other : KELBRIN_BINARY;
  }
  // `env`: variable settings for the tool's environment ("NAME=value ...").
  // As a script would, with -y: tests run again into the same folder.
  ToolResult run(const std::string& args, const std::string& env = "") {
    return runAsIs("-y " + args, env);
  }
  ToolResult runAsIs(const std::string& args, const std::string& env = "") {
    const std::string command = "cd " + quoted(dir_.string()) + " && " + env + " " + binary() +
                                " " + args + " >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(command.c_str());
    ToolResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir_ / "stdout.txt"),
                 readFile(dir_ / "stderr.txt")};
    std::filesystem::remove(dir_ / "stdout.txt");
    std::filesystem::remove(dir_ / "stderr.txt");
    return r;
  }
  // ffmpeg with `args`, in the test's folder; true when it succeeded.
  bool ffmpeg(const std::string& args) { return runFfmpeg(dir_, args); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir temp_{"kelbrin-tool"};
  const std::filesystem::path& dir_ = temp_.path();
};

}  // namespace kelbrin::test
