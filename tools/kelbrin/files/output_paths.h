#pragma once
// The check, made before any frame is processed, that the files a run writes
// can be written and lose nothing: none of them is the input or another one
// of them (compared as files, so through symbolic and hard links), none is a
// directory, a device, a pipe or a socket, and each one's directory exists
// and takes new files.

#include <string>
#include <vector>

#include "tools/kelbrin/base/file_names.h"

namespace kelbrin::tool {

struct SideOutputRow;  // a key only: the reports know what it is

// A path as its folder and its last name: "a/b.mkv" is "a/" and "b.mkv",
// "b.mkv" is "" and "b.mkv"; the folder keeps its slash, so folder + name is
// the path again.
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts splitPath(const std::string& path);
// The last name's extension after its last dot, as given; empty when none
// (and for a name whose only dot starts it: ".svg" is a hidden file).
std::string extensionOf(const std::string& path);

// The file that writing through `path` changes: the name itself, or the end
// of its chain of symbolic links, whether that exists yet or not (a link to a
// file not yet made is kept, and the file made, as a shell's ">" does).
std::string writtenFileOf(const std::string& path);

struct SideOutputRow;

// Every kind of file a run may write; the side files are told apart by their
// rows of sideOutputTable().
enum class WrittenKind {
  kVideo,   // its format must write one file (no images, no segments)
  kSide,    // a side output's file
  kSample,  // the built-in sample as a file, for the AviSynth script to read
};

struct WrittenPath {
  std::string path;
  WrittenKind kind;
  std::string role;                     // for messages: "output", "statistics file", ...
  bool append = false;                  // the run adds to what the file already holds
  const SideOutputRow* side = nullptr;  // kSide: its row
};

// Where the built-in sample is written when an AviSynth script of it is asked
// for (the script must read a file): beside the script, named after it
// ("x.avs" -> "x-sample.mkv").
std::string sampleFileFor(const std::string& avsFile);

// Throws ToolError naming the first path that fails. `input` is empty when
// the frames come from no file.
void checkWrittenPaths(const std::string& input, const std::vector<WrittenPath>& paths);

}  // namespace kelbrin::tool
