#pragma once

#include <cstdint>

#include "cacheloader/geometry.h"
#include "cacheloader/jobs.h"

// Filters that change one decoded grid channel in place (one float per cell,
// x fastest). They write interior cells only (1 .. res - 2 on every axis) and
// read border cells only as neighbours, so a grid of 2 cells or fewer along
// an axis is left alone. Both run as job sets on the calling thread.
namespace SolvaneFrame {

// The position-seeded noise of the edge filter: a 48-bit linear congruential
// generator (multiplier 0x5DEECE66D, increment 11) perturbed by a sine.
struct NoiseRandom {
    void SetSeed(int32_t seed);
    void Next();
    // (state >> 18) · 2^-30.
    float NextFloat() const;

    double value = 0;   // the last sine computed
    int64_t state = 0;  // 48 significant bits
};

// Measures the gradient magnitude of every interior cell with the 3D Sobel
// operator into an edge map, and adds noise anchored at the cell's object
// position to the cells whose gradient reaches the edge threshold.
class Sobel : public MTJobs {
public:
    // Neighbours whose absolute value is at most ambient count as the centre.
    Sobel(float* channel, const int32_t (*gridResolution)[3], float ambientValue);
    ~Sobel() override;
    Sobel(const Sobel&) = delete;
    Sobel& operator=(const Sobel&) = delete;

    const char* GetName() override { return "MTSobel"; }
    void Run(Job* worker) override;

    // A noise amount below 0.00001 adds no noise and skips the second pass,
    // which measures the noisy edge cells again.
    void Apply(float threshold, float noise, const Transform* cellToObject);
    // The kernel's weighted sum over the 27 cells around an interior cell.
    static float Gradient(int64_t index, const float* values, const float* kernel, const int32_t (*gridResolution)[3],
                          float ambientValue);

    float* edgeMap = nullptr;  // interior cells only
    float* data;
    float ambient;
    const int32_t (*resolution)[3];
    int32_t cellCount = 0;
    const Transform* transform = nullptr;
    float noiseAmount = 0;
    float edgeThreshold = 0;

private:
    float edgeValue(int64_t index) const;
    void addNoise(int64_t index, int32_t x, int32_t y, int32_t z);
};

// Smooths the edge cells of a Sobel filter with a 27-cell kernel, raising
// the edge threshold by 1.2 after every iteration.
struct Smooth {
    class MTSmooth;

    Smooth(Sobel* edges, float* channel, const int32_t (*gridResolution)[3], float threshold, float ambientValue,
           float smoothingValue);

    void Apply(int32_t iterations);

    float* data;
    float* buffer = nullptr;  // the new values of the edge cells, packed, during Apply
    float edgeThreshold;
    float ambient;
    float smoothing;
    const int32_t (*resolution)[3];
    Sobel* sobel;
};

// Computes one smoothing iteration into the packed buffer; each worker
// writes from its own start offset, so none waits for another.
class Smooth::MTSmooth : public MTJobs {
public:
    explicit MTSmooth(Smooth& record) : smooth(record) {}

    const char* GetName() override { return "MTSmooth"; }
    void Run(Job* worker) override;

    Smooth& smooth;
    int32_t* offsets = nullptr;  // per worker index

private:
    float smoothed(int64_t index, float edge) const;
};

}  // namespace SolvaneFrame
