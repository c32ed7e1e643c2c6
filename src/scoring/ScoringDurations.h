#pragma once

#include <chrono>

// The delays of the half-hour scoring, the product's values by default; tests
// shorten them.
struct ScoringDurations {
    std::chrono::milliseconds firstPanel{2000};   // after launch
    std::chrono::milliseconds autoClose{120000};  // an unanswered panel closes itself
    std::chrono::milliseconds checkMark{2000};    // "✓" in the tray after an answer
};
