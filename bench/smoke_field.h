#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

constexpr int kSide = 128;
constexpr int64_t kValues = int64_t{kSide} * kSide * kSide;

// Three soft plumes rising along z, widening and swirling, with fine detail
// inside and empty air around them, as a smoke density grid looks.
inline const std::vector<float>& smokeField() {
    static const std::vector<float> field = [] {
        std::vector<float> values(kValues);
        const float centres[3][2] = {{40, 44}, {84, 60}, {60, 92}};
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    float density = 0;
                    for (const auto& centre : centres) {
                        const float cx = centre[0] + 10 * std::sin(z * 0.05f + centre[1]);
                        const float cy = centre[1] + 10 * std::cos(z * 0.04f + centre[0]);
                        const float radius = 6 + z * 0.15f;
                        const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                        const float detail =
                            0.6f + 0.4f * std::sin(x * 0.3f + y * 0.2f + z * 0.15f) * std::cos(y * 0.25f - z * 0.1f);
                        density += std::exp(-d2 / (radius * radius)) * detail;
                    }
                    values[(int64_t{z} * kSide + y) * kSide + x] = density < 0.02f ? 0.0f : density;
                }
            }
        }
        return values;
    }();
    return field;
}

// A field with no empty cell and noise in every one, as a temperature or
// velocity grid looks at full detail: the decoder's hardest case, where nearly
// every value needs its own long code.
inline const std::vector<float>& denseNoiseField() {
    static const std::vector<float> field = [] {
        std::vector<float> values(kValues);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    const float base = 1.0f + 0.5f * std::sin(x * 0.07f) * std::cos(y * 0.05f + z * 0.03f);
                    values[(int64_t{z} * kSide + y) * kSide + x] = base + noise(random);
                }
            }
        }
        return values;
    }();
    return field;
}
