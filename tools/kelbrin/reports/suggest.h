#pragma once
// The plug-in settings under which the plug-in's own rule (decideState) comes
// closest to a sequence of decisions made otherwise, e.g. with hindsight.
//
// Every candidate runs at once: start state 0 or 1, engage and revert each
// within the dialog's 100..255, one state byte per candidate. Intended calls:
//
//   SettingsSuggester suggester;                      // once per run
//   suggestFrame(suggester, shiftRatio, frameNumber, targetState);  // per frame, in order
//   suggestHeldFrame(suggester, targetState);         // ... for a frame not measured
//   const SettingsSuggestion best = bestSettings(suggester);        // at the end
//   configLine(best);  // "Config(0, 175, 175, 0)", the host's script form
//
// A frame costs a few passes over 48,672 bytes; 100,000 frames take a
// fraction of a second.

#include <cstdint>
#include <string>
#include <vector>

#include "core/shift_settings.h"

namespace kelbrin::tool {

constexpr int32_t kSuggestLowest = kLowestThreshold;
constexpr int32_t kSuggestHighest = kHighestThreshold;
constexpr int32_t kSuggestSteps = kSuggestHighest - kSuggestLowest + 1;  // 156
constexpr int32_t kSuggestPlane = kSuggestSteps * kSuggestSteps;         // one start state
constexpr int32_t kSuggestCandidates = 2 * kSuggestPlane;

// Candidate index: start state, then engage, then revert, revert innermost.
constexpr int32_t suggestIndex(uint8_t startShifted, int32_t engage, int32_t revert) {
  return (startShifted ? kSuggestPlane : 0) + (engage - kSuggestLowest) * kSuggestSteps +
         (revert - kSuggestLowest);
}

struct SettingsSuggester {
  // The state each candidate decided for the last frame; before any frame its
  // start state, as a fresh plug-in instance holds.
  std::vector<uint8_t> states = initialStates();
  // Frames decided differently from the target: `pending` counts the last
  // `pendingFrames` (< 255, so a byte holds them), `folded` all before.
  std::vector<uint8_t> pending = std::vector<uint8_t>(kSuggestCandidates, 0);
  std::vector<uint32_t> folded = std::vector<uint32_t>(kSuggestCandidates, 0);
  int32_t pendingFrames = 0;
  float lastRatio = 0.0f;  // the previous frame's percentage; 0 before the first
  int64_t frames = 0;

  static std::vector<uint8_t> initialStates();
};

// One frame: its percentage (shiftRatioOf), its frame number (0 resets every
// candidate to its start state, as the plug-in does) and the state the
// candidates should have decided.
void suggestFrame(SettingsSuggester& suggester, float shiftRatio, int32_t frameNumber,
                  uint8_t targetState);

// A frame nothing was measured on (lost by the decoder): every candidate
// keeps its state and the previous frame's percentage, as the tool's plug-in
// decision does; the frame still counts against the target.
void suggestHeldFrame(SettingsSuggester& suggester, uint8_t targetState);

// How many of the frames so far `startShifted`, `engage`, `revert` decided
// differently from the target.
int64_t differingFrames(const SettingsSuggester& suggester, uint8_t startShifted, int32_t engage,
                        int32_t revert);

struct SettingsSuggestion {
  uint8_t startShifted;
  int32_t engage;
  int32_t revert;
  int64_t differingFrames;
  int64_t frames;
};

// The candidate with the fewest frames decided differently; among those the
// one nearest the defaults (|engage - 175| + |revert - 175|), then start state
// Normal, then the lower engage and revert. With no frames: the defaults.
SettingsSuggestion bestSettings(const SettingsSuggester& suggester);

// The host's script form of the settings, script writing off:
// "Config(0, 175, 175, 0)".
std::string configLine(const SettingsSuggestion& suggestion);

// "Config(0, 150, 130, 0): 12 of 300 frames decided differently".
std::string suggestionSummary(const SettingsSuggestion& suggestion);

}  // namespace kelbrin::tool
