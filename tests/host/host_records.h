#pragma once
// The test host's own view of the plug-in interface: every record laid out
// byte by byte from the published offsets, independent of the module's
// declarations, so a layout fault on either side shows.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace host_test {

// A host-owned record: raw bytes, read and written at published offsets.
template <size_t N>
struct Record {
  alignas(8) unsigned char bytes[N];

  Record() { std::memset(bytes, 0, N); }
  template <class T>
  void put(size_t offset, T value) {
    static_assert(sizeof(T) <= N, "record too small");
    std::memcpy(bytes + offset, &value, sizeof value);
  }
  template <class T>
  T get(size_t offset) const {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
  void* at(size_t offset) { return bytes + offset; }
};

inline const char* stringAt(const void* record, size_t offset) {
  const char* text;
  std::memcpy(&text, static_cast<const unsigned char*>(record) + offset, sizeof text);
  return text;
}
inline const void* pointerAt(const void* record, size_t offset) {
  const void* p;
  std::memcpy(&p, static_cast<const unsigned char*>(record) + offset, sizeof p);
  return p;
}

// Published offsets of the architecture being built: the host and the
// module are always of one architecture.
#if defined(_WIN64)
namespace fd {  // FilterDefinition, 144 bytes
constexpr size_t next = 0, prev = 8, module = 16, name = 24, desc = 32, maker = 40,
                 private_data = 48, inst_data_size = 56, initProc = 64, deinitProc = 72,
                 runProc = 80, paramProc = 88, configProc = 96, stringProc = 104, startProc = 112,
                 endProc = 120, script_obj = 128, fssProc = 136, size = 144;
}
namespace fa {  // FilterActivation
constexpr size_t filter = 0, filter_data = 8, dst = 16, src = 24, reserved0 = 32, last = 40,
                 x1 = 48, pfsi = 64, size = 72;
}
namespace bm {  // VFBitmap
constexpr size_t vtable = 0, data = 8, palette = 16, depth = 24, w = 28, h = 32, pitch = 40,
                 modulo = 48, size_ = 56, offset = 64, size = 72;
}
namespace fm {  // FilterModule
constexpr size_t next = 0, prev = 8, hInstModule = 16, size = 24;
}
namespace ff {  // FilterFunctions
constexpr size_t addFilter = 0, removeFilter = 8, size = 16;
}
namespace fsi {  // FilterStateInfo
constexpr size_t lCurrentFrame = 0, lMicrosecsPerFrame = 4, lCurrentSourceFrame = 8, size = 12;
}
namespace so {  // CScriptObject and ScriptFunctionDef
constexpr size_t Lookup = 0, func_list = 8, obj_list = 16;
constexpr size_t func_ptr = 0, name = 8, arg_list = 16, defSize = 24;
}  // namespace so
namespace sv {  // CScriptValue, array stride 24
constexpr size_t type = 0, thisPtr = 8, u = 16, size = 24;
constexpr int32_t typeInt = 1;
}  // namespace sv
#else
namespace fd {  // FilterDefinition, 72 bytes
constexpr size_t next = 0, prev = 4, module = 8, name = 12, desc = 16, maker = 20,
                 private_data = 24, inst_data_size = 28, initProc = 32, deinitProc = 36,
                 runProc = 40, paramProc = 44, configProc = 48, stringProc = 52, startProc = 56,
                 endProc = 60, script_obj = 64, fssProc = 68, size = 72;
}
namespace fa {  // FilterActivation
constexpr size_t filter = 0, filter_data = 4, dst = 8, src = 12, reserved0 = 16, last = 20, x1 = 24,
                 pfsi = 40, size = 44;
}
namespace bm {  // VFBitmap
constexpr size_t vtable = 0, data = 4, palette = 8, depth = 12, w = 16, h = 20, pitch = 24,
                 modulo = 28, size_ = 32, offset = 36, size = 40;
}
namespace fm {  // FilterModule
constexpr size_t next = 0, prev = 4, hInstModule = 8, size = 12;
}
namespace ff {  // FilterFunctions
constexpr size_t addFilter = 0, removeFilter = 4, size = 8;
}
namespace fsi {  // FilterStateInfo
constexpr size_t lCurrentFrame = 0, lMicrosecsPerFrame = 4, lCurrentSourceFrame = 8, size = 12;
}
namespace so {  // CScriptObject and ScriptFunctionDef
constexpr size_t Lookup = 0, func_list = 4, obj_list = 8;
constexpr size_t func_ptr = 0, name = 4, arg_list = 8, defSize = 12;
}  // namespace so
namespace sv {  // CScriptValue, array stride 16
constexpr size_t type = 0, thisPtr = 4, u = 8, size = 16;
constexpr int32_t typeInt = 1;
}  // namespace sv
#endif

// The host's pointer-sized integers (ptrdiff_t, size_t): 4 or 8 bytes.
using HostWord = intptr_t;

// The instance block, the same 28 bytes on both: the settings first, then
// what the module carries from frame to frame (12 bytes the host only
// allocates and zeroes nothing of).
namespace inst {
constexpr size_t startShifted = 0, shifted = 1, showState = 2, engageThreshold = 4,
                 revertThreshold = 8, writeScript = 12, size = 28;
}

// Callback signatures, all cdecl (which x86-64 takes as its one convention).
using InitProc = int(__cdecl*)(void* fa, const void* ff);
using RunProc = int(__cdecl*)(const void* fa, const void* ff);
using ParamProc = long(__cdecl*)(void* fa, const void* ff);
using ConfigProc = int(__cdecl*)(void* fa, const void* ff, HWND parent);
using StringProc = void(__cdecl*)(const void* fa, const void* ff, char* buf);
using FssProc = bool(__cdecl*)(void* fa, const void* ff, char* buf, int buflen);
using ScriptFunction = void(__cdecl*)(void* isi, void* fa, void* argv, int argc);
using AddFilter = void*(__cdecl*)(void* fm, void* fd, int fd_len);
using RemoveFilter = void(__cdecl*)(void* fd);
using ModuleInit2 = int(__cdecl*)(void* fm, const void* ff, int& ver, int& compat);
using ModuleDeinit = void(__cdecl*)(void* fm, const void* ff);

template <class F>
F functionAt(const void* record, size_t offset) {
  F f;
  std::memcpy(&f, static_cast<const unsigned char*>(record) + offset, sizeof f);
  return f;
}

}  // namespace host_test
