#include "tools/kelbrin/reports/suggest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/shift_settings.h"
#include "script/config_form.h"

namespace kelbrin::tool {
namespace {

// How many thresholds t of 100..255 lie below `magnitude` (t < magnitude, as
// isDecisive compares: exactly, in double). Not a number counts as none.
int32_t thresholdsBelow(float magnitude) {
  const double m = magnitude;
  if (!(m > kSuggestLowest)) return 0;
  if (m > kSuggestHighest) return kSuggestSteps;
  // For an integer t, t < m exactly when t < ceil(m).
  return static_cast<int32_t>(std::ceil(m)) - kSuggestLowest;
}

void fold(SettingsSuggester& s) {
  uint32_t* __restrict folded = s.folded.data();
  uint8_t* __restrict pending = s.pending.data();
  for (int32_t i = 0; i < kSuggestCandidates; ++i) folded[i] += pending[i];
  std::memset(pending, 0, kSuggestCandidates);
  s.pendingFrames = 0;
}

// Every candidate's state against the target, for one more frame.
void countAgainst(SettingsSuggester& s, uint8_t targetState) {
  const uint8_t* __restrict states = s.states.data();
  // Eight candidates per word: every byte stays below 255 until the fold, so
  // no sum carries into its neighbour.
  static_assert(kSuggestCandidates % 8 == 0, "whole words");
  const uint64_t target = targetState ? 0x0101010101010101u : 0;
  uint8_t* __restrict pending = s.pending.data();
  for (int32_t i = 0; i < kSuggestCandidates; i += 8) {
    uint64_t state, count;
    std::memcpy(&state, states + i, 8);
    std::memcpy(&count, pending + i, 8);
    count += state ^ target;
    std::memcpy(pending + i, &count, 8);
  }
  ++s.frames;
  if (++s.pendingFrames == 255) fold(s);
}

}  // namespace

std::vector<uint8_t> SettingsSuggester::initialStates() {
  std::vector<uint8_t> states(kSuggestCandidates, 0);
  std::memset(states.data() + kSuggestPlane, 1, kSuggestPlane);
  return states;
}

void suggestFrame(SettingsSuggester& s, float shiftRatio, int32_t frameNumber,
                  uint8_t targetState) {
  uint8_t* __restrict states = s.states.data();
  // decideState, for all candidates: at a frame 0 the start state; a frame of
  // the previous one's sign that passes a threshold sets the state by its
  // sign. Only engage matters for a positive frame and only revert for a
  // negative one, so each update is a block of candidates set to one value.
  if (frameNumber == 0) {
    std::memset(states, 0, kSuggestPlane);
    std::memset(states + kSuggestPlane, 1, kSuggestPlane);
  } else if (s.lastRatio > 0 && shiftRatio > 0) {
    // Shifted wherever engage < shiftRatio: the first engage rows of each plane.
    const size_t bytes = static_cast<size_t>(thresholdsBelow(shiftRatio)) * kSuggestSteps;
    std::memset(states, kShifted, bytes);
    std::memset(states + kSuggestPlane, kShifted, bytes);
  } else if (s.lastRatio < 0 && shiftRatio < 0) {
    // Normal wherever revert < -shiftRatio: the first revert columns of each row.
    const size_t bytes = static_cast<size_t>(thresholdsBelow(-shiftRatio));
    if (bytes > 0) {
      for (int32_t row = 0; row < 2 * kSuggestSteps; ++row) {
        std::memset(states + static_cast<size_t>(row) * kSuggestSteps, kNormal, bytes);
      }
    }
  }
  s.lastRatio = shiftRatio;
  countAgainst(s, targetState);
}

void suggestHeldFrame(SettingsSuggester& s, uint8_t targetState) {
  countAgainst(s, targetState);
}

int64_t differingFrames(const SettingsSuggester& s, uint8_t startShifted, int32_t engage,
                        int32_t revert) {
  const int32_t i = suggestIndex(startShifted, engage, revert);
  return static_cast<int64_t>(s.folded[i]) + s.pending[i];
}

SettingsSuggestion bestSettings(const SettingsSuggester& s) {
  SettingsSuggestion best{kNormal, kDefaultThreshold, kDefaultThreshold, -1, s.frames};
  int32_t bestDistance = 0;
  // In this order the first of equals has start Normal, then the lower
  // engage, then the lower revert.
  for (uint8_t start = 0; start <= 1; ++start) {
    for (int32_t e = kSuggestLowest; e <= kSuggestHighest; ++e) {
      for (int32_t r = kSuggestLowest; r <= kSuggestHighest; ++r) {
        const int64_t d = differingFrames(s, start, e, r);
        const int32_t distance = std::abs(e - kDefaultThreshold) + std::abs(r - kDefaultThreshold);
        if (best.differingFrames < 0 || d < best.differingFrames ||
            (d == best.differingFrames && distance < bestDistance)) {
          best = SettingsSuggestion{start, e, r, d, s.frames};
          bestDistance = distance;
        }
      }
    }
  }
  return best;
}

std::string configLine(const SettingsSuggestion& suggestion) {
  char line[kConfigFormSize];
  formatConfig(line, sizeof line, suggestion.startShifted ? 1 : 0, suggestion.engage,
               suggestion.revert, 0);
  return line;
}

std::string suggestionSummary(const SettingsSuggestion& suggestion) {
  char line[128];
  std::snprintf(line, sizeof line, "%s: %lld of %lld frames decided differently",
                configLine(suggestion).c_str(), static_cast<long long>(suggestion.differingFrames),
                static_cast<long long>(suggestion.frames));
  return line;
}

}  // namespace kelbrin::tool
