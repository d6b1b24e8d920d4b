#pragma once

#include <cstdint>

namespace KUtils {

// "Jan".."Dec" for tm_mon 0-11; months below 0 count as 0, above 11 as 11.
const char* getMonthName(int month);

// The local time of seconds since 1970 as "hh:mm:ss". Returns formatText's
// result; 0 with "" in the buffer when the time cannot be converted.
int formatTime(char* buffer, int size, int64_t time);
// The local date as "<year>/<month name>/<day>", e.g. "2020/Mar/5"; results as formatTime.
int formatDate(char* buffer, int size, int64_t time);
// "%2ih %2im %4.1fs" of the milliseconds, counted in single precision. Returns
// formatText's result.
int formatDuration(int64_t milliseconds, char* buffer, int size);

}  // namespace KUtils
