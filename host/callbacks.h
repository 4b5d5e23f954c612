#pragma once
// The filter's callbacks as the definition hands them to the host.

#include "host/vd_filter_abi.h"

namespace kelbrin::host {

long __cdecl paramProc(FilterActivation* fa, const FilterFunctions* ff);
int __cdecl runProc(const FilterActivation* fa, const FilterFunctions* ff);
int __cdecl configProc(FilterActivation* fa, const FilterFunctions* ff, HWND parent);
void __cdecl stringProc(const FilterActivation* fa, const FilterFunctions* ff, char* buf);
bool __cdecl fssProc(FilterActivation* fa, const FilterFunctions* ff, char* buf, int buflen);

extern const CScriptObject scriptObject;

}  // namespace kelbrin::host
