#include "utility/time_stamp.h"

#include <atomic>
#include <cstring>

#include "utility/text.h"
#include "utility/time_text.h"

namespace KUtils {

namespace {
std::atomic<LocalClock> localClock{systemLocalTime};
}  // namespace

bool systemLocalTime(std::tm& local) {
    const std::time_t now = std::time(nullptr);
    return localtime_r(&now, &local) != nullptr;
}

LocalClock setLocalClock(LocalClock clock) { return localClock.exchange(clock != nullptr ? clock : systemLocalTime); }

int getTimeStamp(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    std::tm local{};
    if (!localClock.load()(local)) return 0;
    formatText(buffer, size, "[%i/%s/%i|%02i:%02i:%02i]", local.tm_year + 1900, getMonthName(local.tm_mon),
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return static_cast<int>(std::strlen(buffer));
}

}  // namespace KUtils
