#include "cacheloader/capacity.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace CacheCapacity {

namespace {

constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
// A blend covers the union of two grids, so two small frames far apart could
// ask for gigabytes per channel; what the frames hold bounds it instead. The
// allowance keeps every small blend possible, the ceiling bounds frames that a
// few bytes of constant streams made large.
constexpr int64_t kBlendAllowance = int64_t{64} << 20;
constexpr int64_t kBlendInputMultiple = 8;
constexpr int64_t kBlendCeiling = int64_t{8} << 30;

}  // namespace

int32_t fit(int64_t n) {
    if (n > kLimit) throw std::length_error("cache loader container beyond 2^31 - 1 entries");
    return static_cast<int32_t>(n);
}

int32_t growString(int64_t n) {
    fit(n);
    return static_cast<int32_t>(std::min(n + (n + 17) / 8, kLimit));
}

int32_t growArray(int64_t n, int32_t growth, bool exact) {
    fit(n);
    if (exact) return static_cast<int32_t>(n);
    const int64_t extra = growth > 0 ? std::max<int64_t>(n / growth, 8) : 8;
    return static_cast<int32_t>(std::min(n + extra, kLimit));
}

int64_t blendBudget(int64_t inputBytes) {
    return std::clamp(std::min(inputBytes, kBlendCeiling) * kBlendInputMultiple, kBlendAllowance, kBlendCeiling);
}

}  // namespace CacheCapacity
