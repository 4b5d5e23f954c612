#include "tools/kelbrin/files/output_paths.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/kelbrin/base/tool_error.h"
#include "tools/kelbrin/files/pending_file.h"

namespace kelbrin::tool {
namespace {

// What a name will refer to once written: an existing file by its device and
// inode, a new one by its directory's and its own name (so "a.csv" and
// "./a.csv" are one file).
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // new files only

  bool operator==(const Identity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && name == o.name;
  }
};

struct Checked {
  const WrittenPath* path;
  Identity identity;
};

const char* typeName(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  if (S_ISFIFO(mode)) return "is a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

[[noreturn]] void refuse(const WrittenPath& p, const std::string& what) {
  throw ToolError(p.path, what);
}

// A format that names and opens its files itself would bypass the temporary
// file: image files and sequences, playlists with segments.
void checkVideoFormat(const WrittenPath& p) {
  const AVOutputFormat* format = av_guess_format(nullptr, p.path.c_str(), nullptr);
  if (!format) return;  // the writer says it cannot tell the format
  const std::string hint = "; write a video file instead (.mkv, .avi, .mp4, ...)";
  if (std::strncmp(format->name, "image2", 6) == 0) {
    if (av_filename_number_test(p.path.c_str()))
      refuse(p, "image sequences are not written" + hint);
    refuse(p, "image files are not written" + hint);
  }
  if (format->flags & AVFMT_NOFILE) {
    refuse(p, std::string("the ") + format->name + " format writes files of its own" + hint);
  }
}

Identity checkOne(const WrittenPath& p) {
  if (p.path.empty()) throw ToolError("", "empty file name given for the " + p.role);
  // Everything is written under a temporary name and renamed: only files can
  // be written that way.
  if (p.path == "-") refuse(p, "standard output is not written; give a file name");
  const char* protocol = avio_find_protocol_name(p.path.c_str());
  if (protocol && std::strcmp(protocol, "file") != 0) {
    refuse(p, std::string("only files are written, not ") + protocol + " URLs");
  }
  // A link is written through: the file at its end is what is replaced, or
  // made, in the folder it is in.
  const std::string written = writtenFileOf(p.path);
  const PathParts parts = splitPath(written);
  const std::string& base = parts.name;
  const std::string dir = parts.folder.empty()  ? "."
                          : parts.folder == "/" ? "/"
                                                : parts.folder.substr(0, parts.folder.size() - 1);
  const std::string where = written == p.path ? "its folder" : "the folder of its target " + dir;

  struct stat st {};
  if (::stat(p.path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      std::string what = typeName(st.st_mode);
      what += "; the " + p.role + " must be a regular file";
      if (p.kind == WrittenKind::kVideo && !S_ISDIR(st.st_mode)) {
        what += " (to analyse only, leave out -o and give --stats or --script)";
      }
      refuse(p, what);
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    refuse(p, std::strerror(errno));
  }
  if (base.empty() || base == "." || base == "..") refuse(p, "names a directory, not a file");

  // The file is written beside its final name and renamed over it; its
  // temporary name must fit where the final one does.
  struct stat parent {};
  if (::stat(dir.c_str(), &parent) != 0) {
    refuse(p, written == p.path ? std::strerror(errno) : where + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(parent.st_mode)) refuse(p, std::strerror(ENOTDIR));
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    refuse(p, written == p.path
                  ? std::string("cannot create files in its directory: ") + std::strerror(errno)
                  : "cannot create files in " + where + ": " + std::strerror(errno));
  }
  if (temporaryNameFor(written).size() >= PATH_MAX) refuse(p, std::strerror(ENAMETOOLONG));
  // In a sticky folder (/tmp, 1777) only a file's owner, the folder's or
  // root may rename over it: the run would end with nothing to show.
  struct stat old {};
  const uid_t self = ::geteuid();
  if ((parent.st_mode & S_ISVTX) && self != 0 && self != parent.st_uid &&
      ::stat(written.c_str(), &old) == 0 && old.st_uid != self) {
    refuse(p,
           "cannot be replaced: it belongs to another user, in a sticky folder (" +
               (written == p.path ? std::string("its folder") : "the folder of its target " + dir) +
               "), where only its owner may replace it");
  }

  Identity id;
  struct stat existing {};
  if (::stat(p.path.c_str(), &existing) == 0) {
    if (::access(p.path.c_str(), W_OK) != 0) refuse(p, std::strerror(errno));
    id.exists = true;
    id.dev = existing.st_dev;
    id.ino = existing.st_ino;
  } else {
    // A new file (for a dangling link: its target, to be made).
    id.dev = parent.st_dev;
    id.ino = parent.st_ino;
    id.name = base;
  }
  if (p.kind == WrittenKind::kVideo) checkVideoFormat(p);
  return id;
}

bool identityOf(const std::string& path, Identity& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return true;
}

// Whether `name` is a name FFmpeg's image sequence `pattern` reads: its one
// number (%d, %03d) as digits, %% as %.
bool matchesNumbered(const char* pattern, const char* name) {
  for (; *pattern; ++pattern, ++name) {
    if (*pattern != '%') {
      if (*pattern != *name) return false;
      continue;
    }
    if (pattern[1] == '%') {
      if (*name != '%') return false;
      ++pattern;
      continue;
    }
    const char* p = pattern + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != 'd') return false;
    // At least one digit; as many as the rest allows.
    const char* digits = name;
    while (*digits >= '0' && *digits <= '9') ++digits;
    for (const char* end = digits; end > name; --end) {
      if (matchesNumbered(p + 1, end)) return true;
    }
    return false;
  }
  return *name == '\0';
}

// Characters that make FFmpeg's image reader take a name as a glob, unless
// escaped with %.
bool isGlob(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 1 < name.size()) {
      ++i;
    } else if (std::strchr("*?[]{}", name[i])) {
      return true;
    }
  }
  return false;
}

// What the input reads: the file it names, or for an image sequence (a
// numbered pattern or a glob naming no file itself) every file of it.
struct InputFiles {
  std::vector<Identity> identities;
  std::string numbered;  // a numbered pattern, whose new names would be read too
};

InputFiles inputFiles(const std::string& input) {
  InputFiles files;
  const std::string local = localFileName(input);
  Identity id;
  if (identityOf(local, id)) {
    files.identities.push_back(id);
    return files;
  }
  if (isGlob(local)) {
    // As the reader globs: % escapes a character.
    std::string pattern;
    for (size_t i = 0; i < local.size(); ++i) {
      if (local[i] == '%' && i + 1 < local.size()) {
        pattern += '\\';
        ++i;
      }
      pattern += local[i];
    }
    glob_t found{};
    if (::glob(pattern.c_str(), GLOB_BRACE | GLOB_NOSORT, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        if (identityOf(found.gl_pathv[i], id)) files.identities.push_back(id);
      }
    }
    globfree(&found);
  } else if (av_filename_number_test(local.c_str())) {
    files.numbered = local;
    const PathParts parts = splitPath(local);
    DIR* d = ::opendir(parts.folder.empty() ? "." : parts.folder.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
      if (matchesNumbered(parts.name.c_str(), e->d_name) &&
          identityOf(parts.folder + e->d_name, id)) {
        files.identities.push_back(id);
      }
    }
    if (d) ::closedir(d);
  }
  return files;
}

// Whether `path` is, by its name, a file of the numbered pattern: in the
// same folder (as a file), matching the pattern's name.
bool inNumberedSequence(const std::string& pattern, const std::string& path) {
  if (pattern.empty()) return false;
  const PathParts p = splitPath(pattern);
  const PathParts w = splitPath(writtenFileOf(path));
  Identity a, b;
  return matchesNumbered(p.name.c_str(), w.name.c_str()) &&
         identityOf(p.folder.empty() ? "." : p.folder, a) &&
         identityOf(w.folder.empty() ? "." : w.folder, b) && a == b;
}

}  // namespace

std::string writtenFileOf(const std::string& path) {
  std::string at = path;
  // As the system follows links: at most 40, then the name fails (ELOOP).
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) return at;
    const std::string next(target, static_cast<size_t>(n));
    at = next[0] == '/' ? next : splitPath(at).folder + next;
  }
  return at;
}

PathParts splitPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string extensionOf(const std::string& path) {
  const std::string name = splitPath(path).name;
  const size_t dot = name.find_last_of('.');
  // A name that starts with its only dot is hidden, not an extension.
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

std::string sampleFileFor(const std::string& avsFile) {
  const PathParts parts = splitPath(avsFile);
  const size_t dot = parts.name.find_last_of('.');
  return parts.folder + parts.name.substr(0, dot) + "-sample.mkv";
}

void checkWrittenPaths(const std::string& input, const std::vector<WrittenPath>& paths) {
  const InputFiles read = input.empty() ? InputFiles{} : inputFiles(input);
  std::vector<Checked> checked;
  for (const WrittenPath& p : paths) {
    if (!input.empty() && p.path == localFileName(input)) {
      refuse(p, "is the input file; choose another " + p.role);
    }
    const Identity id = checkOne(p);
    const bool isRead =
        std::find(read.identities.begin(), read.identities.end(), id) != read.identities.end();
    if (isRead || inNumberedSequence(read.numbered, p.path)) {
      refuse(p, read.identities.size() > 1 || !read.numbered.empty()
                    ? "is a file of the input's image sequence; choose another " + p.role
                    : "is the input file; choose another " + p.role);
    }
    for (const Checked& c : checked) {
      if (!(c.identity == id)) continue;
      if (c.path->path == p.path)
        refuse(p, "is also the " + c.path->role + "; choose another " + p.role);
      refuse(p, "is the same file as the " + c.path->role + " " + c.path->path +
                    "; choose another " + p.role);
    }
    checked.push_back({&p, id});
  }
}

}  // namespace kelbrin::tool
