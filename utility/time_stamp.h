#pragma once

#include <ctime>

namespace KUtils {

// Where log time stamps read the local time: fills local and returns true, or
// returns false when the local time cannot be read.
using LocalClock = bool (*)(std::tm& local);

// The current time through localtime_r.
bool systemLocalTime(std::tm& local);
// Makes clock the source of every later time stamp (null: the system's) and
// returns the one it replaces, so tests can pin the stamp and put it back.
LocalClock setLocalClock(LocalClock clock);

// Holds any time stamp and its NUL.
constexpr int kTimeStampSize = 80;

// The local time now as "[<year>/<month name>/<day>|hh:mm:ss]", e.g.
// "[2024/Mar/5|09:07:03]", cut to size - 1; "" when the local time cannot be
// read. Returns the stamp's length (0 and no write for size <= 0).
int getTimeStamp(char* buffer, int size);

}  // namespace KUtils
