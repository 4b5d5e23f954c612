/*
 * Plays the host towards the filter module: it loads the DLL, hands init a function table and
 * keeps a copy of the definition the module registers, from which tests take the callbacks. load
 * points the static current at this object before calling init, because addFilter and removeFilter
 * receive no host object. HostBitmap and Instance build the records those callbacks are given, and
 * the fill functions draw test frames.
 */
#include "fake_host.h"

#include <cstring>

namespace host_test {

FakeHost* FakeHost::current = nullptr;

FakeHost::FakeHost() {
  functions.put(ff::addFilter, &FakeHost::addFilter);
  functions.put(ff::removeFilter, &FakeHost::removeFilter);
  // A nonzero pattern, so fields the module did not supply do not look like null pointers.
  std::memset(registered.bytes, 0xAB, sizeof registered.bytes);
}

FakeHost::~FakeHost() {
  unload();
}

int FakeHost::load(bool addFilterFails) {
  failAdd = addFilterFails;
  module = LoadLibraryA(KELBRIN_VDF);
  // -1000 and -1001 mark failures before init ran; other values are init's own.
  if (!module) return -1000;
  init = reinterpret_cast<ModuleInit2>(
      reinterpret_cast<void*>(GetProcAddress(module, "VirtualdubFilterModuleInit2")));
  deinit = reinterpret_cast<ModuleDeinit>(
      reinterpret_cast<void*>(GetProcAddress(module, "VirtualdubFilterModuleDeinit")));
  if (!init || !deinit) return -1001;
  filterModule.put(fm::hInstModule, module);
  current = this;
  return init(filterModule.bytes, functions.bytes, version, compatible);
}

void FakeHost::unload() {
  if (!module) return;
  // deinit runs only if a filter was registered. Clearing module afterwards lets the destructor
  // follow an explicit unload.
  if (addFilterCalls > 0 && !failAdd) deinit(filterModule.bytes, functions.bytes);
  FreeLibrary(module);
  module = nullptr;
}

void* __cdecl FakeHost::addFilter(void* fm, void* fd, int fdLen) {
  FakeHost& host = *current;
  ++host.addFilterCalls;
  host.fdLength = fdLen;
  if (fm != host.filterModule.bytes || host.failAdd) return nullptr;
  if (fdLen < static_cast<int>(fd::size) ||
      fdLen > static_cast<int>(sizeof host.registered.bytes)) {
    return nullptr;
  }
  std::memcpy(host.passed.bytes, fd, fd::size);
  // The host keeps its own copy of what the module declared, with `module` set.
  std::memcpy(host.registered.bytes, fd, static_cast<size_t>(fdLen));
  host.registered.put(fd::module, static_cast<void*>(host.filterModule.bytes));
  return host.registered.bytes;
}

void __cdecl FakeHost::removeFilter(void* fd) {
  current->removedDefinition = fd;
}

HostBitmap::HostBitmap(int32_t w, int32_t h, int32_t padding)
    : w_(w), h_(h), stride_(w + padding), memory_(static_cast<size_t>(stride_) * (h + 2), kCanary) {
  record_.put(bm::vtable, static_cast<HostWord>(0xBAADF00Du));  // never a pixel pointer
  record_.put(bm::data, static_cast<void*>(&at(0, 0)));
  record_.put(bm::palette, static_cast<void*>(nullptr));
  record_.put(bm::depth, int32_t{32});
  record_.put(bm::w, w);
  record_.put(bm::h, h);
  // stride_ counts pixels and the record bytes: w 10 with padding 3 gives pitch 52 and modulo 12.
  record_.put(bm::pitch, HostWord{stride_} * 4);
  record_.put(bm::modulo, HostWord{padding} * 4);
  record_.put(bm::size_, HostWord{stride_} * 4 * h);
  record_.put(bm::offset, HostWord{0});
}

bool HostBitmap::canariesIntact() const {
  for (size_t k = 0; k < memory_.size(); ++k) {
    // Block 0 is the canary row before the picture, so stored row 0 is block 1; with w 4 and
    // padding 2, word 10 is block 1, column 4, a padding word.
    const size_t block = k / stride_, column = k % stride_;
    const bool inside =
        block >= 1 && block <= static_cast<size_t>(h_) && column < static_cast<size_t>(w_);
    if (!inside && memory_[k] != kCanary) return false;
  }
  return true;
}

Instance::Instance(FakeHost& host) {
  // Filled with garbage, so defaults read later must have been written by the module.
  std::memset(block.bytes, 0xCC, sizeof block.bytes);
  activation.put(fa::filter, static_cast<void*>(host.registered.bytes));
  activation.put(fa::filter_data, static_cast<void*>(block.bytes));
  activation.put(fa::pfsi, static_cast<void*>(stateInfo.bytes));
}

void Instance::setFrames(HostBitmap* src, HostBitmap* dst, HostBitmap* last, int32_t frameNumber) {
  activation.put(fa::src, src ? src->record() : nullptr);
  activation.put(fa::dst, dst ? dst->record() : nullptr);
  activation.put(fa::last, last ? last->record() : nullptr);
  stateInfo.put(fsi::lCurrentFrame, frameNumber);
  // The offset keeps the two frame numbers apart, so using the wrong one shows.
  stateInfo.put(fsi::lCurrentSourceFrame, frameNumber + 1000);
}

void fillCombed(HostBitmap& b) {
  for (int32_t y = 0; y < b.h(); ++y) b.fillRow(y, y % 2 ? 0xFFFFFFFFu : 0u);
}
void fillWhiteEven(HostBitmap& b) {
  for (int32_t y = 0; y < b.h(); ++y) b.fillRow(y, 0x00FFFFFFu);
}
void fillBlackEven(HostBitmap& b) {
  for (int32_t y = 0; y < b.h(); ++y) b.fillRow(y, y % 2 ? 0x00FFFFFFu : 0u);
}
void fillClean(HostBitmap& b) {
  for (int32_t y = 0; y < b.h(); ++y) {
    // The ramp ends at 0x00BFBFBF, so no channel carries into the next.
    for (int32_t x = 0; x < b.w(); ++x) b.at(y, x) = 0x00808080u + 0x00010101u * (x % 64);
  }
}

std::wstring widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

}  // namespace host_test
