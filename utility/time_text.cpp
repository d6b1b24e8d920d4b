#include "utility/time_text.h"

#include <time.h>

#include <cmath>

#include "utility/text.h"

namespace KUtils {

namespace {

const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool toLocalTime(int64_t time, tm& local) {
    const time_t seconds = static_cast<time_t>(time);
    return localtime_r(&seconds, &local) != nullptr;
}

int writeNothing(char* buffer, int size) {
    if (size > 0) buffer[0] = '\0';
    return 0;
}

}  // namespace

const char* getMonthName(int month) {
    if (month < 0) return kMonthNames[0];
    if (month > 11) return kMonthNames[11];
    return kMonthNames[month];
}

int formatTime(char* buffer, int size, int64_t time) {
    tm local{};
    if (!toLocalTime(time, local)) return writeNothing(buffer, size);
    return formatText(buffer, size, "%02i:%02i:%02i", local.tm_hour, local.tm_min, local.tm_sec);
}

int formatDate(char* buffer, int size, int64_t time) {
    tm local{};
    if (!toLocalTime(time, local)) return writeNothing(buffer, size);
    return formatText(buffer, size, "%i/%s/%i", local.tm_year + 1900, getMonthName(local.tm_mon), local.tm_mday);
}

int formatDuration(int64_t milliseconds, char* buffer, int size) {
    const float seconds = static_cast<float>(milliseconds) * 0.001f;
    const int hours = static_cast<int>(std::floor(seconds / 3600));
    const int minutes = static_cast<int>(std::floor(std::fmod(seconds / 60, 60.0f)));
    return formatText(buffer, size, "%2ih %2im %4.1fs", hours, minutes, static_cast<double>(std::fmod(seconds, 60.0f)));
}

}  // namespace KUtils
