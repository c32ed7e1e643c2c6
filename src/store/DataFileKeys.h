#pragma once

#include <QLatin1StringView>

// The member names of the data file:
//
// { "categories": [ {"id", "name", "color", "type", "archived"?, "neutral"?}… ],
//   "days": { "yyyy-MM-dd": { "HHmm": { "c": id, "d": note? } } },
//   "meta": { "popups": { "yyyy-MM-dd": { "shown": n, "ignored": n, "scored": n } } },
//   "quietHours": { "from": "HH:mm", "to": "HH:mm", "weekends": bool? },
//   … the dashboard's other settings }
namespace DataFileKeys {

inline constexpr QLatin1StringView categories{"categories"};
inline constexpr QLatin1StringView days{"days"};
inline constexpr QLatin1StringView meta{"meta"};
inline constexpr QLatin1StringView quietHours{"quietHours"};

// A category record.
inline constexpr QLatin1StringView id{"id"};
inline constexpr QLatin1StringView name{"name"};
inline constexpr QLatin1StringView color{"color"};
inline constexpr QLatin1StringView type{"type"};
inline constexpr QLatin1StringView archived{"archived"};
// Kept out of the dashboard's share of time that counts; "type" keeps its two values.
inline constexpr QLatin1StringView neutral{"neutral"};

// The answer for a half hour.
inline constexpr QLatin1StringView entryCategory{"c"};
inline constexpr QLatin1StringView entryNote{"d"};

// In "meta": the panel's counters, by day.
inline constexpr QLatin1StringView popups{"popups"};
inline constexpr QLatin1StringView shown{"shown"};
inline constexpr QLatin1StringView ignored{"ignored"};
inline constexpr QLatin1StringView scored{"scored"};

// In "quietHours".
inline constexpr QLatin1StringView quietFrom{"from"};
inline constexpr QLatin1StringView quietTo{"to"};
inline constexpr QLatin1StringView quietWeekends{"weekends"};

}
