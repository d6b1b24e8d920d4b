/*
 * Finds the sharp places of a grid channel, roughens them with noise and then smooths them.
 * Sobel::Apply fills edgeMap with gradient magnitudes and changes data at the cells that reach its
 * threshold. Smooth::Apply then picks its cells from that same edgeMap, lets MTSmooth compute
 * their new values into a packed buffer, and copies them back into data. Sobel::Apply must
 * therefore have run first, on a grid of the same resolution, and the Sobel must outlive the
 * smoothing. The map is not measured again between smoothing iterations; only the threshold
 * changes.
 */
#include "cacheloader/grid_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace SolvaneFrame {

namespace {

constexpr uint64_t kNoiseMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kNoiseIncrement = 11;
constexpr uint64_t kNoiseStateMask = (uint64_t{1} << 48) - 1;
constexpr float kEdgeScale = 0.19245009f;  // 1 / sqrt(27)
constexpr float kNoiseOff = 0.00001f;
constexpr float kSmallThreshold = 0.0001f;
constexpr float kThresholdGrowth = 1.2f;
constexpr float kSeedX = 79367.0f;
constexpr float kSeedY = 13757.0f;
constexpr float kSeedZ = 609221.0f;

using Kernel = std::array<float, 27>;

// Maps offsets of -1 to 1 to 0 .. 26, dx fastest: (-1, -1, -1) gives 0, the centre 13 and (1, 1,
// 1) gives 26.
int kernelIndex(int dx, int dy, int dz) { return (dz + 1) * 9 + (dy + 1) * 3 + (dx + 1); }

// The derivative (-1, 0, 1) along one axis times the weights (1, 2, 1) along
// the two others.
Kernel sobelKernel(int axis) {
    Kernel kernel{};
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int d[3] = {dx, dy, dz};
                // For axis 0 the neighbour (1, 0, 0) gets 1 * 2 * 2 = 4, (1, 1, 0) gets 2 and (1,
                // 1, 1) gets 1. The mirrored cells get the negatives, so the weights sum to zero
                // and a constant region has no gradient.
                float weight = static_cast<float>(d[axis]);
                for (int other = 0; other < 3; ++other) {
                    if (other != axis) weight *= d[other] == 0 ? 2.0f : 1.0f;
                }
                kernel[kernelIndex(dx, dy, dz)] = weight;
            }
        }
    }
    return kernel;
}

const Kernel kKernelX = sobelKernel(0);
const Kernel kKernelY = sobelKernel(1);
const Kernel kKernelZ = sobelKernel(2);

// resX · resY · resZ, 0 for a negative resolution or one too large to index.
int32_t cellsOf(const int32_t (&resolution)[3]) {
    int64_t cells = 1;
    for (int32_t size : resolution) {
        if (size < 0) return 0;
        cells *= size;
        // Checked after each factor, so the running product stays below 2^31 and the next 64-bit
        // multiplication cannot overflow.
        if (cells > std::numeric_limits<int32_t>::max()) return 0;
    }
    return static_cast<int32_t>(cells);
}

// Calls visit(index, x, y, z) for every interior cell of layer z, y then x ascending.
template <typename Visit>
void forInteriorCells(const int32_t (&resolution)[3], int64_t z, Visit visit) {
    // The index is computed in 64 bits. Only x and y are limited here; the caller keeps z within 1
    // .. resZ - 2.
    const int64_t resX = resolution[0];
    const int64_t resY = resolution[1];
    for (int64_t y = 1; y <= resY - 2; ++y) {
        for (int64_t x = 1; x <= resX - 2; ++x) {
            visit(x + resX * (y + resY * z), static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z));
        }
    }
}

}  // namespace

// --- NoiseRandom ----------------------------------------------------------------------

namespace {

// Works in unsigned arithmetic, where overflow wraps. The upper 32 bits of the sine's double
// pattern are added before the cut to 48 bits, so the state is never negative. Seed 0 gives t =
// 11, sin(0) = 0 and state 11.
void advance(NoiseRandom& noise, uint64_t product) {
    const uint64_t t = product + kNoiseIncrement;
    noise.value = std::sin(static_cast<double>(static_cast<int64_t>(t) >> 16));
    uint64_t bits;
    std::memcpy(&bits, &noise.value, sizeof bits);
    noise.state = static_cast<int64_t>((t + (bits >> 32)) & kNoiseStateMask);
}

}  // namespace

void NoiseRandom::SetSeed(int32_t seed) { advance(*this, static_cast<uint64_t>(int64_t{seed}) * kNoiseMultiplier); }

void NoiseRandom::Next() { advance(*this, static_cast<uint64_t>(state) * kNoiseMultiplier); }

// The shift leaves 30 bits, so the result starts at 0; the largest states round up to exactly 1 as
// a float.
float NoiseRandom::NextFloat() const { return static_cast<float>(static_cast<double>(state >> 18) * 0x1p-30); }

// --- Sobel ----------------------------------------------------------------------------

Sobel::Sobel(float* channel, const int32_t (*gridResolution)[3], float ambientValue)
    : data(channel), ambient(ambientValue), resolution(gridResolution), cellCount(cellsOf(*gridResolution)) {
    Init(-1);
    // A failed allocation leaves edgeMap null, which makes Run and Smooth::Apply return without
    // work. The contents start uninitialised, and border cells stay so.
    if (cellCount > 0) edgeMap = new (std::nothrow) float[static_cast<size_t>(cellCount)];
}

Sobel::~Sobel() { delete[] edgeMap; }

float Sobel::Gradient(int64_t index, const float* values, const float* kernel, const int32_t (*gridResolution)[3],
                      float ambientValue) {
    const int64_t resX = (*gridResolution)[0];
    const int64_t layer = resX * (*gridResolution)[1];
    const float centre = values[index];
    float sum = 0;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                float value = values[index + dx + resX * dy + layer * dz];
                // Taking the centre's value means that a cell next to empty space shows no edge
                // there: with centre 5 and ambient 0.01, a neighbour of 0 counts as 5.
                if ((dx | dy | dz) != 0 && std::fabs(value) <= ambientValue) value = centre;
                sum += value * kernel[kernelIndex(dx, dy, dz)];
            }
        }
    }
    return sum;
}

float Sobel::edgeValue(int64_t index) const {
    const float gx = Gradient(index, data, kKernelX.data(), resolution, ambient);
    const float gy = Gradient(index, data, kKernelY.data(), resolution, ambient);
    const float gz = Gradient(index, data, kKernelZ.data(), resolution, ambient);
    // With all values above ambient, a ramp rising by 1 per cell along x gives gx = 32 and an edge
    // of about 6.16.
    return std::sqrt(gx * gx + gy * gy + gz * gz) * kEdgeScale;
}

// The seed comes from the transformed position alone, so the random number depends neither on the
// worker nor on the order of visits.
void Sobel::addNoise(int64_t index, int32_t x, int32_t y, int32_t z) {
    const float value = data[index];
    const KUtils::Vector p = transform->Apply({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    NoiseRandom noise;
    noise.SetSeed(TruncateToInt32(p.x * kSeedX + p.y * kSeedY + p.z * kSeedZ));
    // Without these steps a seed of 0 would leave state 11, for which NextFloat returns 0.
    for (int i = 0; i < 3; ++i) noise.Next();
    // The change is proportional to the value, at most half of noiseAmount times it, so a zero
    // cell stays zero. Value 2, random 0.75 and amount 0.4 give 2 + 0.25 * 2 * 0.4 = 2.2.
    data[index] = value + (noise.NextFloat() - 0.5f) * value * noiseAmount;
}

void Sobel::Apply(float threshold, float noise, const Transform* cellToObject) {
    SplitRange(static_cast<uint64_t>(std::max(workerCount, 0)));
    // Run reads these fields, so they are set before the jobs start.
    transform = cellToObject;
    noiseAmount = noise;
    edgeThreshold = threshold;
    RunAll(0, nullptr);
    if (noiseAmount >= kNoiseOff) RunAll(1, nullptr);
}

// With 4 workers, worker 1 handles layers 2, 6, 10 and so on. The second pass leaves data alone
// and replaces only map entries that reached the threshold, which may then fall below it.
void Sobel::Run(Job* worker) {
    if (!edgeMap || !data) return;
    const bool secondPass = worker->param != 0;
    const bool noisy = noiseAmount >= kNoiseOff && transform;
    // Workers take interleaved layers.
    for (int64_t z = int64_t{worker->index} + 1; z < int64_t{(*resolution)[2]} - 1; z += workerCount) {
        forInteriorCells(*resolution, z, [&](int64_t index, int32_t x, int32_t y, int32_t cz) {
            if (secondPass) {
                if (edgeMap[index] >= edgeThreshold) edgeMap[index] = edgeValue(index);
                return;
            }
            const float edge = edgeValue(index);
            edgeMap[index] = edge;
            if (edge >= edgeThreshold && noisy) addNoise(index, x, y, cz);
        });
    }
}

// --- Smooth ---------------------------------------------------------------------------

Smooth::Smooth(Sobel* edges, float* channel, const int32_t (*gridResolution)[3], float threshold, float ambientValue,
               float smoothingValue)
    : data(channel),
      edgeThreshold(threshold),
      ambient(ambientValue),
      smoothing(smoothingValue),
      resolution(gridResolution),
      sobel(edges) {}

// Leaves edgeThreshold raised, so another call continues from there: 0.5 becomes 0.6 after one
// iteration and 0.72 after two.
void Smooth::Apply(int32_t iterations) {
    if (!sobel || !sobel->edgeMap || !data) return;
    const int64_t layers = std::max<int64_t>(int64_t{(*resolution)[2]} - 2, 0);
    MTSmooth job(*this);
    job.Init(-1);
    job.SplitRange(static_cast<uint64_t>(layers));
    std::vector<int32_t> offsets(static_cast<size_t>(std::max(job.workerCount, 0)));
    job.offsets = offsets.data();
    std::vector<float> values;
    std::vector<int32_t> edgeCells(static_cast<size_t>(layers));
    const float* edges = sobel->edgeMap;
    for (int32_t iteration = 0; iteration < iterations; ++iteration) {
        // Counted again for every threshold, so that each worker's offset
        // matches the cells it selects.
        int32_t total = 0;
        for (int64_t layer = 0; layer < layers; ++layer) {
            int32_t count = 0;
            forInteriorCells(*resolution, layer + 1, [&](int64_t index, int32_t, int32_t, int32_t) {
                if (edges[index] >= edgeThreshold) ++count;
            });
            edgeCells[static_cast<size_t>(layer)] = count;
            total += count;
        }
        for (Job* worker = job.workers; worker; worker = worker->next) {
            int32_t before = 0;
            // Sums the edge cells of all layers before the worker's first. Counts {3, 0, 5, 2}
            // split into two layers each give offsets 0 and 3.
            for (int64_t layer = 0; layer < worker->first; ++layer) before += edgeCells[static_cast<size_t>(layer)];
            offsets[static_cast<size_t>(worker->index)] = before;
        }
        // May move the storage, so buffer is taken again afterwards in every iteration.
        values.assign(static_cast<size_t>(total), 0.0f);
        buffer = values.data();
        job.RunAll(0, nullptr);
        // An aborted run leaves its iteration out.
        if (job.CheckAbort()) break;
        // Copying back only after the run lets every cell be smoothed from the old neighbours. The
        // visiting order and the edge test must match those in MTSmooth::Run, or values land in
        // the wrong cells.
        const float* next = buffer;
        for (int64_t z = 1; z <= layers; ++z) {
            forInteriorCells(*resolution, z, [&](int64_t index, int32_t, int32_t, int32_t) {
                if (edges[index] >= edgeThreshold) data[index] = *next++;
            });
        }
        edgeThreshold *= kThresholdGrowth;
    }
    // The storage belongs to a local vector that ends with this call.
    buffer = nullptr;
}

float Smooth::MTSmooth::smoothed(int64_t index, float edge) const {
    const float* data = smooth.data;
    const int64_t resX = (*smooth.resolution)[0];
    const int64_t layer = resX * (*smooth.resolution)[1];
    const float value = data[index];
    // Neighbours that are small relative to this cell count as the cell itself, so it is not
    // pulled towards empty space.
    const float gate = std::max(smooth.ambient, std::fabs(smooth.smoothing * value));
    // Weights by the number of axes a neighbour is off the centre.
    const float weights[4] = {4.0f, 2.0f, 1.0f, 0.5f};
    float sum = 0;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                float neighbour = data[index + dx + resX * dy + layer * dz];
                if (std::fabs(neighbour) <= gate) neighbour = value;
                sum += neighbour * weights[(dx != 0) + (dy != 0) + (dz != 0)];
            }
        }
    }
    // The 27 weights sum to 4 + 6 * 2 + 12 * 1 + 8 * 0.5 = 32, so a positive smoothing also
    // shrinks the value: a uniform 65 with smoothing 0.5 gives 2080 / 32.5 = 64.
    const float s = sum / (32.0f + smooth.smoothing);
    const float threshold = smooth.edgeThreshold;
    // Avoids dividing by a threshold near zero.
    if (threshold < kSmallThreshold) return s;
    // Run passes only edges at or above the threshold, so w is never negative. Threshold 0.5 and
    // edge 0.75 give an even blend; from twice the threshold on, the smoothed value is taken
    // whole.
    const float w = std::min((edge - threshold) / threshold, 1.0f);
    return value * (1 - w) + s * w;
}

void Smooth::MTSmooth::Run(Job* worker) {
    // The cursor advances once per selected cell, through the slots that Apply counted for this
    // worker's layers.
    int32_t at = offsets[worker->index];
    const float* edges = smooth.sobel->edgeMap;
    for (int64_t z = worker->first + 1; z <= worker->first + worker->count; ++z) {
        forInteriorCells(*smooth.resolution, z, [&](int64_t index, int32_t, int32_t, int32_t) {
            const float edge = edges[index];
            if (edge >= smooth.edgeThreshold) smooth.buffer[at++] = smoothed(index, edge);
        });
        if (CheckAbort()) break;
        // Only worker 0 stores progress, as the zero-based position of the finished layer in its
        // own range.
        if (worker->index == 0) __atomic_store_n(&progress, z - (worker->first + 1), __ATOMIC_RELAXED);
    }
}

}  // namespace SolvaneFrame
