#pragma once
// Calls into the module from assembly, the way a host's compiled code may:
// with every register the calling convention makes the callee keep loaded
// with a known value, checked again after the call.

#include <cstdint>
#include <string>

#include "host_records.h"

namespace host_test {

#if defined(_WIN64)
// The x64 convention: 16-byte aligned at every call, 32 bytes of shadow space
// above the return address.
constexpr int kStackOffsets[] = {0};
constexpr const char* kCalleeSaved[] = {"rbx",   "rbp",   "rdi",   "rsi",   "r12",   "r13",
                                        "r14",   "r15",   "xmm6",  "xmm7",  "xmm8",  "xmm9",
                                        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
#else
// A 32-bit host only promises 4-byte alignment.
constexpr int kStackOffsets[] = {0, 4, 8, 12};
constexpr const char* kCalleeSaved[] = {"ebx", "esi", "edi", "ebp"};
#endif
constexpr int kCalleeSavedCount = sizeof kCalleeSaved / sizeof kCalleeSaved[0];

// Calls run(fa, ff) and returns what it returned. `changed` receives one bit
// per register of kCalleeSaved (bit i for kCalleeSaved[i]) that came back
// different. On 32-bit x86 the stack pointer is `stackOffset` bytes past a
// multiple of 16 at the call; the 64-bit call always follows its convention.
extern "C" int callRunChecked(RunProc run, const void* fa, const void* ff, uint32_t* changed,
                              int stackOffset) __asm__("kelbrin_call_run_checked");

// A run callback that overwrites every register of kCalleeSaved and returns
// 7: proves that callRunChecked sees each of them.
extern "C" int clobberingRun(const void* fa, const void* ff) __asm__("kelbrin_clobbering_run");

// The names of the registers set in `changed`, or "none".
std::string registerNames(uint32_t changed);

}  // namespace host_test
