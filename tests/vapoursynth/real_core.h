#pragma once
// The real VapourSynth core, as the hosts kit builds it (scripts/hosts.sh),
// loaded at run time through its one export: no link to it and none of its
// headers. Used by the tests and the benchmark alike.

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/vapoursynth/memory_clip.h"
#include "vapoursynth/vs_abi.h"

namespace kelbrin::test {

using namespace kelbrin::vs;

// The kit's core library; empty without the kit (`why` says so, or how
// building it failed). Linux: scripts/hosts.sh builds it and says where.
// Windows (under Wine): tests/vapoursynth/wine-core-test.sh did, and names
// the DLL in KELBRIN_VS_CORE.
inline std::string coreLibrary(std::string& why) {
  static std::string library, reason;
  static bool asked = false;
  if (!asked) {
    asked = true;
#ifdef _WIN32
    const char* named = std::getenv("KELBRIN_VS_CORE");
    if (named && *named) {
      library = named;
    } else {
      reason = "no hosts kit beside the project (KELBRIN_VS_CORE names no core)";
    }
#else
    const std::string command =
        std::string("'") + KELBRIN_SOURCE_DIR + "/scripts/hosts.sh' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096] = "";
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    const int status = pipe ? pclose(pipe) : -1;
    std::string out = read ? line : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty()) {
      library = out + "/lib/libvapoursynth.so";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      reason = "no hosts kit beside the project (scripts/hosts.sh exits 3)";
    } else {
      reason = "scripts/hosts.sh failed to build the hosts";
    }
#endif
  }
  why = reason;
  return library;
}

#ifndef _WIN32
// ffms2's VapourSynth plug-in (Debian's libffms2, whose library is the
// plug-in) by its full path; empty where it is not installed.
inline std::string ffms2Library() {
  void* handle = dlopen("libffms2.so.5", RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  dlclose(handle);
  return path;
}
#endif

// One core with the plug-in loaded.
class RealCore {
 public:
  RealCore() = default;
  RealCore(const RealCore&) = delete;
  RealCore& operator=(const RealCore&) = delete;
  ~RealCore() {
#ifndef _WIN32
    // Under Wine the kit's Windows core never returns from freeCore once it
    // has run frames on more than a few threads (with or without the
    // plug-in): there the core is left to the process's end.
    if (core_) api_->freeCore(core_);
#endif
    // The library stays loaded: a core's threads may still be winding down.
  }

  // False with the reason; `skip` when it is that there is no kit.
  bool open(int threads, std::string& error, bool& skip) {
    skip = false;
    const std::string library = coreLibrary(error);
    if (library.empty()) {
      skip = error.rfind("no hosts kit", 0) == 0;
      return false;
    }
#ifdef _WIN32
    HMODULE handle = LoadLibraryA(library.c_str());
    void* get =
        handle ? reinterpret_cast<void*>(GetProcAddress(handle, "getVapourSynthAPI")) : nullptr;
#else
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* get = handle ? dlsym(handle, "getVapourSynthAPI") : nullptr;
#endif
    if (!handle) {
      error = library + ": cannot be loaded";
      return false;
    }
    api_ = get ? reinterpret_cast<VSGetVapourSynthAPI>(get)(VAPOURSYNTH_API_VERSION) : nullptr;
    if (!api_) {
      error = library + ": no API 4";
      return false;
    }
    core_ = api_->createCore(ccfDisableAutoLoading);
    api_->setThreadCount(threads, core_);
    VSMap* args = api_->createMap();
    api_->mapSetData(args, "path", KELBRIN_VS_MODULE, -1, dtUtf8, maReplace);
    VSMap* out =
        api_->invoke(api_->getPluginByID("com.vapoursynth.std", core_), "LoadPlugin", args);
    const char* failed = api_->mapGetError(out);
    if (failed) error = failed;
    api_->freeMap(out);
    api_->freeMap(args);
    return !failed;
  }

  const VSAPI* api() const {
    return api_;
  }
  VSCore* core() const {
    return core_;
  }

  // ffms2.Source of `file` decoding on one thread, with no index file
  // written, from the plug-in at `library`; null with the error.
  VSNode* ffms2Source(const std::string& library, const std::string& file, std::string& error) {
    VSMap* args = api_->createMap();
    api_->mapSetData(args, "path", library.c_str(), -1, dtUtf8, maReplace);
    VSMap* out =
        api_->invoke(api_->getPluginByID("com.vapoursynth.std", core_), "LoadPlugin", args);
    api_->freeMap(args);
    const char* failed = api_->mapGetError(out);
    error = failed ? failed : "";
    api_->freeMap(out);
    VSPlugin* plugin = api_->getPluginByNamespace("ffms2", core_);
    if (!plugin) {
      if (error.empty()) error = library + ": no ffms2 namespace";
      return nullptr;
    }
    args = api_->createMap();
    api_->mapSetData(args, "source", file.c_str(), -1, dtUtf8, maReplace);
    api_->mapSetInt(args, "threads", 1, maReplace);
    api_->mapSetInt(args, "cache", 0, maReplace);
    out = api_->invoke(plugin, "Source", args);
    api_->freeMap(args);
    VSNode* node = nullptr;
    if ((failed = api_->mapGetError(out))) {
      error = failed;
    } else {
      node = api_->mapGetNode(out, "clip", 0, nullptr);
    }
    api_->freeMap(out);
    return node;
  }

  // kelbrin.Repair of `source` (a reference it takes); null with the error.
  VSNode* repair(VSNode* source, const Arguments& args, std::string& error) {
    VSMap* in = api_->createMap();
    api_->mapConsumeNode(in, "clip", source, maReplace);
    args.setIn(in, api_);
    VSMap* out = api_->invoke(api_->getPluginByID("org.kelbrin.kelbrin", core_), "Repair", in);
    VSNode* node = nullptr;
    if (const char* failed = api_->mapGetError(out)) {
      error = failed;
    } else {
      node = api_->mapGetNode(out, "clip", 0, nullptr);
    }
    api_->freeMap(out);
    api_->freeMap(in);
    return node;
  }

 private:
  const VSAPI* api_ = nullptr;
  VSCore* core_ = nullptr;
};

}  // namespace kelbrin::test
