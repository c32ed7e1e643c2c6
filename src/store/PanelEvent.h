#pragma once

#include "store/DataFileKeys.h"

// What became of a panel, counted per day in the data file's "meta".
enum class PanelEvent {
    Shown,   // presented for a half hour
    Ignored, // skipped, closed by itself, or still open when the next one came
    Scored,  // answered
};

// The counter that the event adds one to.
constexpr QLatin1StringView counterKey(PanelEvent event)
{
    switch (event) {
    case PanelEvent::Shown:
        return DataFileKeys::shown;
    case PanelEvent::Ignored:
        return DataFileKeys::ignored;
    case PanelEvent::Scored:
        break;
    }
    return DataFileKeys::scored;
}
