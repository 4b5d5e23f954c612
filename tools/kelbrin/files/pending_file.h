#pragma once
// A file the run writes, kept without a name (Linux's O_TMPFILE) or under a
// short temporary name (".kb-XXXXXX") in the directory of its final name, and
// renamed over it only once complete and synced, so a failed, interrupted or
// killed run leaves no half-written file and leaves an existing file of that
// name as it was.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelbrin::tool {

// Temporary files have names ".kb-HHHHHHHH-PID-XXXXXX": this machine's tag
// (its boot and process-ID namespace), the process ID, six random
// characters. This is ".kb-HHHHHHHH-".
std::string temporaryNamePrefix();

// The longest name a temporary file beside `target` may get (the name the
// final rename starts from): it must fit wherever the final name does.
std::string temporaryNameFor(const std::string& target);

class PendingFile {
 public:
  enum class Mode {
    kReplace,  // the run writes the whole file
    kAppend,   // the run adds to what the file holds: the file as it is when the run ends,
               // under a lock, followed by what the run wrote
  };

  // A final name that is a symbolic link is written through: the link stays
  // and its target gets the new content. Throws ToolError naming finalPath.
  explicit PendingFile(std::string finalPath, Mode mode = Mode::kReplace);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // For writers that open the file by name (FFmpeg); in kReplace mode they may
  // truncate it. For a file without a name, a /proc/self/fd path.
  const std::string& temporaryPath() const { return temporary_; }
  const std::string& finalPath() const { return final_; }
  // The other hard links of the file it replaces: they keep the old content.
  int64_t otherLinks() const { return otherLinks_; }

  // A stream on the temporary file, positioned at its end, for the tool's own
  // writing. Owned by this object; finish() checks and closes it.
  std::FILE* stream();

  // Flushes, syncs and closes the temporary file; throws ToolError naming the
  // final path if any of it fails. Nothing can be written afterwards.
  void finish();

  // finish() if not done, and a file without a name gets its hidden one
  // beside the target: what is left of a commit is one rename.
  void ready();
  // ready() if not done, then renames the file over the final name (appends
  // under the target's lock). Throws ToolError naming the final path.
  void publish();
  // Makes the new name itself durable; the content already is.
  void syncName() const;

 private:
  void prepare(Mode mode);
  // Permissions and owner of the file replaced (null: a new file's).
  void takeModeOf(const struct stat* existing);
  // kAppend: under a lock on the final file, its content and then this
  // run's lines into the temporary file, renamed over it.
  void appendUnderLock();
  void discard();  // closes and removes the temporary file
  void name();     // gives a file without a name its temporary name
  [[noreturn]] void fail(const std::string& what, int error) const;
  // The file replaced has an ACL or attribute the new one cannot get.
  [[noreturn]] void keepingFailed(const std::string& attribute, int error) const;

  std::string final_;   // as the user named it, for messages
  std::string target_;  // what is renamed over: final_ or the target of its link
  std::string temporary_;
  int fd_ = -1;  // kept open to sync the file whoever wrote it
  std::FILE* stream_ = nullptr;
  int signalHandle_ = -1;
  int64_t otherLinks_ = 0;
  Mode mode_ = Mode::kReplace;
  bool anonymous_ = false;  // no name yet: removed by the system when closed
  bool finished_ = false;
  bool committed_ = false;
};

}  // namespace kelbrin::tool
