#pragma once
// An output file written under a temporary name beside its final one and
// renamed only once complete, so a failed run leaves no half-written file and
// never touches an existing file of that name.

#include <string>

namespace kelbrin::tool {

class PendingFile {
 public:
  explicit PendingFile(std::string finalPath);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temporaryPath() const { return temporary_; }
  const std::string& finalPath() const { return final_; }
  void commit();

 private:
  std::string final_;
  std::string temporary_;
  bool committed_ = false;
};

// Whether two names refer to one existing file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace kelbrin::tool
