#pragma once
// A host for the tests: loads Kelbrin.vdf the way the real host does
// (LoadLibrary, GetProcAddress, the two entry points) and serves it records
// laid out from the published offsets.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_records.h"

namespace host_test {

constexpr uint32_t kCanary = 0xDEADBEEF;

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();

  // Loads the module and calls its init entry point; returns what it returned.
  int load(bool addFilterFails = false);
  void unload();

  HMODULE module = nullptr;
  ModuleInit2 init = nullptr;
  ModuleDeinit deinit = nullptr;
  int version = -7, compatible = -7;

  Record<fm::size> filterModule;
  Record<ff::size> functions;
  Record<fd::size> passed;          // the definition as the module handed it over
  Record<2 * fd::size> registered;  // the host's own copy, with `module` set
  int fdLength = -1;
  int addFilterCalls = 0;
  void* removedDefinition = reinterpret_cast<void*>(1);
  bool failAdd = false;

  template <class F>
  F callback(size_t offset) const {
    return functionAt<F>(registered.bytes, offset);
  }

 private:
  static void* __cdecl addFilter(void* fm, void* fd, int fdLen);
  static void __cdecl removeFilter(void* fd);
  static FakeHost* current;
};

// A host bitmap of 32-bit pixels stored bottom-up like the host's: stored row
// 0 is the bottom scanline and the pitch is positive. Every row is followed
// by `padding` canary words, and a canary row sits before and after.
class HostBitmap {
 public:
  HostBitmap(int32_t w, int32_t h, int32_t padding);
  uint32_t& at(int32_t storedRow, int32_t x) {
    return memory_[static_cast<size_t>(stride_) * (storedRow + 1) + x];
  }
  std::vector<uint32_t> row(int32_t storedRow) {
    return std::vector<uint32_t>(&at(storedRow, 0), &at(storedRow, 0) + w_);
  }
  void fillRow(int32_t storedRow, uint32_t value) {
    for (int32_t x = 0; x < w_; ++x) at(storedRow, x) = value;
  }
  bool canariesIntact() const;
  void* record() { return record_.bytes; }
  int32_t w() const { return w_; }
  int32_t h() const { return h_; }

 private:
  int32_t w_, h_, stride_;
  std::vector<uint32_t> memory_;
  Record<bm::size> record_;
};

// One filter instance: its block and an activation record pointing at it.
struct Instance {
  explicit Instance(FakeHost& host);
  void setFrames(HostBitmap* src, HostBitmap* dst, HostBitmap* last, int32_t frameNumber);
  uint8_t byte(size_t offset) const { return block.get<uint8_t>(offset); }
  int32_t int32(size_t offset) const { return block.get<int32_t>(offset); }

  Record<inst::size> block;
  Record<fa::size> activation;
  Record<fsi::size> stateInfo;
};

// Frames of one scene for the run tests (stored rows, bottom-up).
void fillCombed(HostBitmap& b);     // odd rows white (top byte set), even rows black
void fillWhiteEven(HostBitmap& b);  // white everywhere
void fillBlackEven(HostBitmap& b);  // odd rows white, even rows black, no top byte
void fillClean(HostBitmap& b);      // every row the same grey ramp

std::wstring widen(const std::string& s);

}  // namespace host_test
