// Settings suggestions: the all-candidates simulation against decideState run
// per candidate, and what it suggests for targets the rule can follow.

#include "tools/kelbrin/reports/suggest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/frame_procedure.h"
#include "core/shift_settings.h"

namespace kelbrin::tool {
namespace {

struct Sequence {
  std::vector<float> ratios;
  std::vector<int32_t> frameNumbers;
  std::vector<uint8_t> targets;
};

ShiftSettings settingsOf(uint8_t start, int32_t engage, int32_t revert) {
  ShiftSettings s{};
  resetToDefaults(s);
  s.startShifted = start;
  s.shifted = start;  // a fresh instance holds its start state
  s.engageThreshold = engage;
  s.revertThreshold = revert;
  return s;
}

// The plug-in's rule frame by frame, as the module runs it.
std::vector<uint8_t> pluginStates(const Sequence& run, const ShiftSettings& settings) {
  std::vector<uint8_t> states;
  uint8_t state = settings.shifted;
  float last = 0.0f;
  for (size_t i = 0; i < run.ratios.size(); ++i) {
    state = decideState(state, run.frameNumbers[i], run.ratios[i], last, settings);
    last = run.ratios[i];
    states.push_back(state);
  }
  return states;
}

int64_t differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int64_t d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += a[i] != b[i];
  return d;
}

SettingsSuggester suggesterFor(const Sequence& run) {
  SettingsSuggester s;
  for (size_t i = 0; i < run.ratios.size(); ++i) {
    suggestFrame(s, run.ratios[i], run.frameNumbers[i], run.targets[i]);
  }
  return s;
}

// Percentages in runs of one sign, drawn by `magnitude`; frame numbers from
// `firstFrame`, back to 0 with probability `restart`.
Sequence randomSequence(uint32_t seed, int frames,
                        const std::function<float(std::mt19937&)>& magnitude,
                        int32_t firstFrame = 0, double restart = 0.0) {
  std::mt19937 rng(seed);
  Sequence run;
  int32_t frame = firstFrame;
  float sign = 1.0f;
  uint8_t target = 0;
  for (int i = 0; i < frames; ++i) {
    if (rng() % 8 == 0) sign = -sign;
    if (rng() % 6 == 0) target ^= 1;
    if (std::bernoulli_distribution(restart)(rng)) frame = 0;
    run.ratios.push_back(sign * magnitude(rng));
    run.frameNumbers.push_back(frame++);
    run.targets.push_back(target);
  }
  return run;
}

float nearThresholds(std::mt19937& rng) {
  return static_cast<float>(95 + rng() % 166);  // 95..260, every threshold hit exactly
}
float quarterSteps(std::mt19937& rng) {
  return 99.5f + 0.25f * static_cast<float>(rng() % 629);  // 99.5..256.5
}
float fromCombSums(std::mt19937& rng) {
  // Sums of every size, through the plug-in's own percentage.
  const uint64_t a = rng() >> (rng() % 32);
  const uint64_t b = (a >> (rng() % 8)) * (rng() % 3 + 1) + rng() % 1000;
  const float r = shiftRatioOf(a, b);
  return r < 0 ? -r : r;
}

// One sign throughout, against the target for most candidates: counts that
// outgrow a byte.
Sequence alwaysAgainst(int frames) {
  Sequence run = randomSequence(8, frames, [](std::mt19937& g) { return 100.0f + g() % 5000; });
  for (float& r : run.ratios) r = r < 0 ? r : -r;
  run.targets.assign(run.targets.size(), kShifted);
  return run;
}

float mixed(std::mt19937& rng) {
  return rng() % 2 ? nearThresholds(rng) : fromCombSums(rng);
}

TEST(Suggest, EveryCandidateCountsAsDecideStateRunPerCandidate) {
  struct Case {
    const char* name;
    Sequence run;
    bool allCandidates;
  };
  const Case cases[] = {
      {"integers around the thresholds", randomSequence(1, 700, nearThresholds), true},
      {"quarter steps", randomSequence(2, 700, quarterSteps), false},
      {"comb sums of every size", randomSequence(3, 700, fromCombSums), false},
      {"restarts at frame 0, first frame 37", randomSequence(4, 700, nearThresholds, 37, 0.01),
       false},
      {"no frame 0 at all", randomSequence(5, 300, nearThresholds, 1000), false},
      {"one sign, against the target", alwaysAgainst(700), false},
  };
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsSuggester s = suggesterFor(c.run);
    ASSERT_EQ(s.frames, static_cast<int64_t>(c.run.ratios.size()));
    std::vector<ShiftSettings> candidates;
    if (c.allCandidates) {
      for (uint8_t start = 0; start <= 1; ++start)
        for (int32_t e = kSuggestLowest; e <= kSuggestHighest; ++e)
          for (int32_t r = kSuggestLowest; r <= kSuggestHighest; ++r)
            candidates.push_back(settingsOf(start, e, r));
    } else {
      for (int32_t e : {100, 101, 175, 254, 255})
        for (int32_t r : {100, 175, 255}) candidates.push_back(settingsOf(rng() & 1, e, r));
      for (int k = 0; k < 1500; ++k) {
        candidates.push_back(settingsOf(rng() & 1, kSuggestLowest + rng() % kSuggestSteps,
                                        kSuggestLowest + rng() % kSuggestSteps));
      }
    }
    int mismatches = 0;
    for (const ShiftSettings& settings : candidates) {
      const int64_t expected = differences(pluginStates(c.run, settings), c.run.targets);
      const int64_t got = differingFrames(s, settings.startShifted, settings.engageThreshold,
                                          settings.revertThreshold);
      if (got != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "start " << int(settings.startShifted) << " engage "
                      << settings.engageThreshold << " revert " << settings.revertThreshold << ": "
                      << got << " differing frames, decideState gives " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(Suggest, TargetsTheRuleCanFollowAreMatchedExactly) {
  struct Case {
    const char* name;
    uint8_t start;
    int32_t engage, revert;
    bool expectExactly;  // the suggestion is these very settings
  };
  const Case cases[] = {
      {"the defaults", 0, 175, 175, true},  // nothing is nearer the defaults
      {"the defaults, start Shifted", 1, 175, 175, true},
      {"low engage, high revert", 0, 130, 220, false},
      {"the range's corners", 1, 100, 255, false},
      {"the other corners", 0, 255, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sequence run = randomSequence(7, 3000, mixed, 0, 0.002);
    run.targets = pluginStates(run, settingsOf(c.start, c.engage, c.revert));
    const SettingsSuggestion best = bestSettings(suggesterFor(run));
    EXPECT_EQ(best.differingFrames, 0);
    EXPECT_EQ(best.frames, 3000);
    // Whatever was chosen decides every frame as the target does.
    EXPECT_EQ(pluginStates(run, settingsOf(best.startShifted, best.engage, best.revert)),
              run.targets);
    if (c.expectExactly) {
      EXPECT_EQ(configLine(best), configLine({c.start, c.engage, c.revert, 0, 0}));
    }
  }
}

TEST(Suggest, TiesGoToTheSettingsNearestTheDefaults) {
  // Every frame far past any threshold and Normal: all Normal starts are
  // perfect, the Shifted ones miss frame 0 only.
  Sequence run;
  for (int32_t n = 0; n < 50; ++n) {
    run.ratios.push_back(-5000.0f);
    run.frameNumbers.push_back(n);
    run.targets.push_back(kNormal);
  }
  SettingsSuggester s = suggesterFor(run);
  EXPECT_EQ(configLine(bestSettings(s)), "Config(0, 175, 175, 0)");
  EXPECT_EQ(differingFrames(s, 1, 175, 175), 1);

  // Now only revert below 150 follows the target back to Normal at frame 3:
  // 149 is the nearest to 175 that does.
  // (Frame 2 only turns the sign; frame 3 is the first that can revert.)
  run.ratios = {300.0f, 300.0f, -150.0f, -150.0f, -150.0f};
  run.frameNumbers = {0, 1, 2, 3, 4};
  run.targets = {kShifted, kShifted, kShifted, kNormal, kNormal};
  s = suggesterFor(run);
  const SettingsSuggestion best = bestSettings(s);
  EXPECT_EQ(suggestionSummary(best), "Config(1, 175, 149, 0): 0 of 5 frames decided differently");

  EXPECT_EQ(configLine(bestSettings(SettingsSuggester{})), "Config(0, 175, 175, 0)");
}

}  // namespace
}  // namespace kelbrin::tool
