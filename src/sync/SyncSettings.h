#pragma once

#include <chrono>

// The account sync's delays. The defaults are the product's; tests shorten them.
struct SyncSettings {
    std::chrono::milliseconds debounce{4000};        // first change of a burst → push
    std::chrono::milliseconds firstPull{6000};       // demarrerVeille → first pull
    std::chrono::milliseconds pullPeriod{60000};     // between pulls
    std::chrono::milliseconds requestTimeout{60000}; // every backend request

    // Every delay divided by `divisor` (at least 1 ms each); a divisor below 2 changes nothing.
    SyncSettings scaledDown(int divisor) const
    {
        if (divisor < 2)
            return *this;
        auto scale = [divisor](std::chrono::milliseconds d) { return std::max(d / divisor, std::chrono::milliseconds(1)); };
        return {scale(debounce), scale(firstPull), scale(pullPeriod), scale(requestTimeout)};
    }
};
