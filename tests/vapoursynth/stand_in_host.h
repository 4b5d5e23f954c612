#pragma once
// A VapourSynth core of the tests' own, just enough of one for the plug-in:
// its service table is laid out by the member indices the interface
// documents (not through the plug-in's declaration), frames get a different
// stride each, and nothing is cached, so every request runs the filter
// again. Requests are answered in the order the test chooses: several frames
// may have made their requests before any is finished, as on the real core's
// threads. Whatever the plug-in does outside the rules (a request on the
// wrong call, a frame it did not request, a node it did not declare) is
// written down as a violation.

#include <random>
#include <string>
#include <vector>

#include "vapoursynth/vs_abi.h"

namespace kelbrin::test {

using namespace kelbrin::vs;

struct Registration {
  std::string identifier, pluginNamespace, name;
  int apiVersion = 0;
  int configCalls = 0;
  std::string function, args, returnType;
  VSPublicFunction create = nullptr;
  void* functionData = nullptr;
};

class StandInHost {
 public:
  StandInHost();
  ~StandInHost();
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  const VSAPI* api() const;
  VSCore* core() const { return core_; }

  // Loads the module and runs its entry point; false with the reason.
  bool load(const std::string& path, std::string& error);
  const Registration& registration() const { return registration_; }

  // The registered function with `in`: its clip, or null with the error.
  VSNode* create(const VSMap* in, std::string& error);

  // Frames of `node` in `order`, answered in batches of `batch`: the
  // initial calls of a batch in one shuffled order, their requests in
  // another, the final calls in a third. Null where the filter failed.
  std::vector<const VSFrame*> frames(VSNode* node, const std::vector<int>& order, int batch,
                                     std::mt19937& random);

  // What went against the rules, one line each.
  std::vector<std::string>& violations();
  // The last error a filter set.
  std::string lastFilterError() const;

 private:
  VSCore* core_;
  void* module_ = nullptr;
  Registration registration_;
};

}  // namespace kelbrin::test
