/*
 * Blends two frames into a third by weight t, for grid channels and particle groups alike. Blend
 * lays both source grids on one covering grid, and the two shifts found there carry every later
 * step, from channel cells to particle positions and the particle box. Channels are either mixed
 * cell by cell, or a's are sampled at positions found by matching its values to b's. The grid work
 * runs as jobs that each write their own range of output cells. Particles pair up by id, or are
 * picked from either side by a threshold that falls as t grows.
 */
#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "cacheloader/capacity.h"
#include "cacheloader/frame_data.h"
#include "cacheloader/jobs.h"
#include "cacheloader/log_message.h"
#include "cacheloader/mrv_format.h"
#include "cacheloader/particle_group.h"

using KUtils::Vector;

namespace {

constexpr int32_t kGridModeLinear = 0;
constexpr int32_t kGridModeVelocity = 1;
constexpr int32_t kParticlesById = 0;
constexpr int32_t kParticlesByThreshold = 1;
constexpr int32_t kThresholdChannel = 3;
// Bounds how far the row sums of the map from a's cells to b's may stray from 1, taken as one
// length over the three axes.
constexpr float kScaleTolerance = 0.001f;
// Below this much weighted smoke a colour has no usable weight, and dividing by the sum would blow
// up noise.
constexpr float kSmokeEpsilon = 0.0001f;
// Compared with the squared length of a gradient, so a slope of 0.01 per cell is where the search
// starts to follow it.
constexpr float kGradientEpsilon = 0.0001f;
// Damps each search step to 70% of the one a straight slope would ask for, so that a curved field
// is overshot less.
constexpr float kSearchStepFactor = 0.7f;
constexpr int kSearchRounds = 20;
// A blend grid beyond these would take more memory than any cache frame.
constexpr int64_t kMaxAxisCells = 65536;
// 2^28 cells, so a channel of floats stays within 1 GiB, and cell indices and products of the
// three axes fit easily in 64 bits.
constexpr int64_t kMaxCells = int64_t{1} << 28;

int32_t cellComponent(const IntVector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The output grid of a blend: output cell u takes a's cell u + shiftA and
// b's cell u + shiftB.
struct BlendGrid {
    // Both shifts are zero or negative, and on each axis at most one of them is nonzero, because
    // the output starts where the earlier grid does.
    IntVector shiftA;
    IntVector shiftB;
    int32_t resolution[3];
    // The product of the three resolutions, at most kMaxCells; 0 when an axis is empty.
    int64_t cells;

    // Undoes the linear order, x fastest and z slowest. In a 4 x 3 x 2 grid, index 17 gives x = 17
    // % 4 = 1, y = (17 / 4) % 3 = 1 and z = 17 / 12 = 1. The x and y resolutions must not be 0.
    IntVector cellOf(int64_t i) const {
        const int64_t resX = resolution[0];
        const int64_t resY = resolution[1];
        return {static_cast<int32_t>(i % resX), static_cast<int32_t>((i / resX) % resY),
                static_cast<int32_t>(i / (resX * resY))};
    }
};

// The linear index of a source's cell u + shift, -1 when the source has no
// such cell: each axis is tested, so a cell past the end of a row is not
// taken from the next row.
int64_t sourceIndex(const IntVector& u, const IntVector& shift, const int32_t resolution[3]) {
    // Widened before adding, so that a cell and a shift near the int32 limits cannot overflow.
    const int64_t x = int64_t{u.x} + shift.x;
    const int64_t y = int64_t{u.y} + shift.y;
    const int64_t z = int64_t{u.z} + shift.z;
    if (x < 0 || y < 0 || z < 0 || x >= resolution[0] || y >= resolution[1] || z >= resolution[2]) return -1;
    return x + resolution[0] * (y + int64_t{resolution[1]} * z);
}

// Takes the -1 of sourceIndex as empty space, so a cell that only one frame covers blends against
// 0. The channel itself must not be null when the index is valid.
float valueAt(const float* channel, int64_t index) { return index < 0 ? 0.0f : channel[index]; }

enum class GridResult { Ok, DifferentScale, TooLarge };

// Lays a's and b's grids on one grid that covers both, a's cells and
// orientation kept.
GridResult blendGrid(const SolvaneFrameData& a, const SolvaneFrameData& b, BlendGrid& grid) {
    // From a's cells to b's cells.
    Transform aToObject = a.transform;
    // Frame transforms lead from object space to cells, so a's has to be inverted before b's is
    // applied: a cell, object, b cell.
    aToObject.MakeInverse();
    Matrix m;
    for (int c = 0; c < 3; ++c) m.column[c] = Multiply(b.transform.m, aToObject.m.column[c]);
    const Vector offset = b.transform.Apply(aToObject.offset);

    // The sum of the columns is where the direction (1, 1, 1) lands. For equal cell sizes and axes
    // it stays (1, 1, 1) and the difference is near 0; with b's cells half as large it is (2, 2,
    // 2), and the blend is refused.
    const Vector diagonal = Subtract(Add(Add(m.column[0], m.column[1]), m.column[2]), {1, 1, 1});
    // Also refuses a singular transform, whose entries are not finite.
    if (!(std::sqrt(LengthSquared(diagonal)) <= kScaleTolerance)) return GridResult::DifferentScale;

    // Tested before rounding, so that the conversion to int32 stays in range. The negated
    // comparison also turns NaN away.
    const float offsets[3] = {offset.x, offset.y, offset.z};
    int32_t o[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (!(std::fabs(offsets[axis]) <= static_cast<float>(kMaxAxisCells))) return GridResult::TooLarge;
    }
    // The grids are aligned to whole cells: a's cell c lies at b's cell c + o, and the fraction of
    // a cell left over is dropped.
    IntVector nearest;
    nearest.SetNearest(offset);
    o[0] = nearest.x;
    o[1] = nearest.y;
    o[2] = nearest.z;

    int64_t cells = 1;
    int32_t shiftA[3];
    int32_t shiftB[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The union is measured in b's cells, where a spans o to o + its resolution and b starts
        // at 0. With o = 3, a 10 cells long and b 8, it runs from 0 to 13. The output then has 13
        // cells, shiftA is -3 and shiftB 0, so output cell 3 is a's cell 0 and b's cell 3.
        const int64_t low = std::min<int64_t>(o[axis], 0);
        const int64_t high = std::max<int64_t>(int64_t{o[axis]} + a.resolution[axis], b.resolution[axis]);
        const int64_t extent = high - low;
        if (extent < 0 || extent > kMaxAxisCells) return GridResult::TooLarge;
        cells *= extent;
        // Tested after each axis, so the product never exceeds 2^28 * 65536 and cannot overflow on
        // the way.
        if (cells > kMaxCells) return GridResult::TooLarge;
        grid.resolution[axis] = static_cast<int32_t>(extent);
        // The union starts at the earlier of the two origins.
        shiftA[axis] = o[axis] > 0 ? -o[axis] : 0;
        shiftB[axis] = o[axis] > 0 ? 0 : o[axis];
    }
    grid.shiftA.Set(shiftA[0], shiftA[1], shiftA[2]);
    grid.shiftB.Set(shiftB[0], shiftB[1], shiftB[2]);
    grid.cells = cells;
    return GridResult::Ok;
}

using ChannelSet = std::bitset<SolvaneFrameData::kChannelCount>;

// Asks each frame through GetChannel, which is why the frames are not const. The result decides
// both what the budget counts and which output channels are allocated.
ChannelSet offeredByBoth(SolvaneFrameData& a, SolvaneFrameData& b) {
    ChannelSet ids;
    for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) ids[id] = a.GetChannel(id) && b.GetChannel(id);
    return ids;
}

// A negative axis counts as empty.
int64_t gridCells(const int32_t (&resolution)[3]) {
    int64_t cells = 1;
    for (const int32_t extent : resolution) cells *= std::max(extent, 0);
    return cells;
}

// Whether the arrays a blend over grid allocates fit the budget of what its
// frames hold in the same channels. Each channel takes a float per output
// cell; a source search adds a vector per output cell and a's gradient.
// Every frame's axes are within the grid's, so nothing here overflows.
bool fitsBudget(const SolvaneFrameData& a, const SolvaneFrameData& b, const BlendGrid& grid, const ChannelSet& ids,
                bool searchesSources) {
    const auto channelCount = static_cast<int64_t>(ids.count());
    // The source vectors of all channels exist at the same time, so they count per channel.
    const int64_t cellBytes = sizeof(float) + (searchesSources ? sizeof(Vector) : 0);
    // Counted once however many channels there are, because each gradient is freed before the next
    // channel's is made.
    const int64_t gradientBytes = searchesSources && channelCount > 0 ? gridCells(a.resolution) * sizeof(Vector) : 0;
    const int64_t needed = channelCount * grid.cells * cellBytes + gradientBytes;
    // What both frames take for the same channels as plain floats. With two channels, 600 cells in
    // a and 700 in b, that is 2 * 1300 * 4 = 10400 bytes; a linear blend over 1000 output cells
    // needs 8000.
    const int64_t held = channelCount * (gridCells(a.resolution) + gridCells(b.resolution)) * int64_t{sizeof(float)};
    return needed <= CacheCapacity::blendBudget(held) && CacheCapacity::fitsMemory(needed);
}

// Runs a blend job over the output cells on the calling thread's job set.
void runOverCells(MTJobs& job, int64_t cells) {
    job.Init(-1);
    job.SplitRange(static_cast<uint64_t>(cells));
    job.RunAll(0, nullptr);
}

// output = (1 - t) · a + t · b per cell; colour weighted by the smoke of each side.
class MTLinInterpCache : public MTJobs {
public:
    MTLinInterpCache(const BlendGrid& blendGrid, float weight, SolvaneFrameData& frameA, SolvaneFrameData& frameB,
                     SolvaneFrameData& outputFrame)
        : shiftA(blendGrid.shiftA),
          shiftB(blendGrid.shiftB),
          t(weight),
          oneMinusT(1 - weight),
          a(frameA),
          b(frameB),
          output(outputFrame),
          grid(blendGrid) {}

    const char* GetName() override { return "MTLinInterpCache"; }

    // Needs channel to be set, and that channel present in both sources and the output; Blend
    // checks this before each run. Workers share only data they read, since their ranges of out do
    // not overlap.
    void Run(Job* worker) override {
        const float* channelA = a.channels[channel];
        const float* channelB = b.channels[channel];
        float* out = output.channels[channel];
        // Without blended smoke there is nothing to weigh colour by, so it falls back to the plain
        // weights.
        const bool colour = channel >= GridChannel::ColorR && channel <= GridChannel::ColorB &&
                            output.channels[GridChannel::Smoke] != nullptr;
        for (int64_t i = worker->first; i < worker->first + worker->count; ++i) {
            const IntVector u = grid.cellOf(i);
            const int64_t ia = sourceIndex(u, shiftA, a.resolution);
            const int64_t ib = sourceIndex(u, shiftB, b.resolution);
            float wa = oneMinusT;
            float wb = t;
            if (colour) {
                // Each side counts by the smoke it brings to the cell. With t = 0.25 and smoke 0.2
                // in a and 0.6 in b, both sides give 0.15, so the colours mix half and half. Where
                // only a has smoke its colour keeps full weight, and empty space does not darken
                // it while the smoke fades.
                const float sa = valueAt(a.channels[GridChannel::Smoke], ia) * oneMinusT;
                const float sb = valueAt(b.channels[GridChannel::Smoke], ib) * t;
                if (sa + sb > kSmokeEpsilon) {
                    wb = sb / (sa + sb);
                    wa = 1 - wb;
                } else {
                    // A cell with practically no smoke gets colour 0.
                    wa = wb = 0;
                }
            }
            out[i] = valueAt(channelB, ib) * wb + valueAt(channelA, ia) * wa;
        }
    }

    // Set anew by Blend for every channel, so one job object serves them all in turn.
    int32_t channel = 0;
    IntVector shiftA;
    IntVector shiftB;
    float t;
    float oneMinusT;
    SolvaneFrameData& a;
    SolvaneFrameData& b;
    SolvaneFrameData& output;

private:
    // A reference to the caller's grid, which has to outlive the job.
    const BlendGrid& grid;
};

// For each output cell, the position in a's cells whose value of the channel
// best matches b's value at the cell: a search along a's gradient, starting
// half a step back along a's velocity.
class MTCalcBlendSource : public MTJobs {
public:
    // The gradient must be that of the same channel of a, one vector per cell, and sources must
    // have room for every output cell. The job owns neither.
    MTCalcBlendSource(int32_t channelId, const BlendGrid& blendGrid, SolvaneFrameData& frameA, SolvaneFrameData& frameB,
                      const Vector* gradient, Vector* sources)
        : channel(channelId),
          shiftA(blendGrid.shiftA),
          shiftB(blendGrid.shiftB),
          a(frameA),
          b(frameB),
          cellBox(IntVector{0, 0, 0}, IntVector{frameA.resolution[0], frameA.resolution[1], frameA.resolution[2]}),
          gradients(gradient),
          blendSources(sources),
          grid(blendGrid) {}

    const char* GetName() override { return "MTCalcBlendSource"; }

    void Run(Job* worker) override {
        for (int64_t i = worker->first; i < worker->first + worker->count; ++i) blendSources[i] = search(i);
    }

    int32_t channel;
    IntVector shiftA;
    IntVector shiftB;
    SolvaneFrameData& a;
    SolvaneFrameData& b;
    IntBox cellBox;
    const Vector* gradients;  // a's, one per cell of a
    Vector* blendSources;     // the output's, one per output cell

private:
    // The cell index of a position in a's cells, -1 when its truncated
    // cell is outside a.
    int64_t cellIndex(const Vector& q) const {
        // The range is tested on the float, before the cast, because converting a float beyond the
        // integer's range is undefined.
        const float coordinates[3] = {q.x, q.y, q.z};
        int64_t cell[3];
        for (int axis = 0; axis < 3; ++axis) {
            // Truncation takes (-1, 0) to cell 0; NaN is outside.
            if (!(coordinates[axis] > -1.0f) ||
                !(coordinates[axis] < static_cast<float>(cellComponent(cellBox.max, axis)))) {
                return -1;
            }
            cell[axis] = static_cast<int64_t>(coordinates[axis]);
            if (cell[axis] < cellComponent(cellBox.min, axis)) return -1;
        }
        return cell[0] + int64_t{a.resolution[0]} * (cell[1] + int64_t{a.resolution[1]} * cell[2]);
    }

    // Follows a's slope towards b's value for at most kSearchRounds rounds and returns the best
    // position visited, not the last. The weight t plays no part, so the result holds for every t
    // between the same two frames.
    Vector search(int64_t i) {
        const IntVector u = grid.cellOf(i);
        const Vector pa = {static_cast<float>(int64_t{u.x} + shiftA.x), static_cast<float>(int64_t{u.y} + shiftA.y),
                           static_cast<float>(int64_t{u.z} + shiftA.z)};
        const int64_t ia = sourceIndex(u, shiftA, a.resolution);
        const int64_t ib = sourceIndex(u, shiftB, b.resolution);
        const Vector velocity = {valueAt(a.channels[GridChannel::VelocityX], ia),
                                 valueAt(a.channels[GridChannel::VelocityY], ia),
                                 valueAt(a.channels[GridChannel::VelocityZ], ia)};
        // Where the content of this cell was one time step earlier, relative to the cell. It is
        // zero outside a, where the velocity reads 0.
        const Vector displacement = Scale(velocity, -a.timeStep);
        const Vector half = Scale(displacement, 0.5f);
        const float halfLength = std::sqrt(LengthSquared(half));
        const float target = valueAt(b.channels[channel], ib);

        Vector q = Add(pa, half);
        // The start is the answer when no round finds a sample to compare, for instance when every
        // sample is NaN.
        Vector best = q;
        float bestError = FLT_MAX;
        for (int round = 0; round < kSearchRounds && a.channels[channel]; ++round) {
            float s = 0;
            a.SampleChannels(q, channel, 1, &s);
            if (std::fabs(s - target) < bestError) {
                bestError = std::fabs(s - target);
                best = q;
            }
            // The sample is judged before this test, so a position that has just left the grid can
            // still win, but the search cannot go on without a gradient.
            const int64_t cell = cellIndex(q);
            if (cell < 0) break;
            const Vector g = gradients[cell];
            const float g2 = LengthSquared(g);
            if (g2 >= kGradientEpsilon) {
                // On a straight slope (s - target) / g2 * g leads exactly to the target, and the
                // factor shortens it. With s = 3, target 1 and gradient (2, 0, 0), the step is 2 *
                // (2 / 4) * 0.7 = 0.7, so q moves 0.7 cells down x.
                Vector step = Scale(g, (s - target) / g2 * kSearchStepFactor);
                const float step2 = LengthSquared(step);
                // At most one cell per round, since a shallow gradient would otherwise throw q far
                // beyond where it says anything about the field.
                if (step2 > 1) step = Scale(step, 1 / std::sqrt(step2));
                q = Subtract(q, step);
            } else {
                // In flat regions the search walks back along the velocity, one cell a round,
                // until it is a full displacement away from the cell. A zero displacement stops
                // here at once, before the division by halfLength.
                if (LengthSquared(displacement) <= LengthSquared(Subtract(q, pa))) break;
                q = Add(q, Scale(half, 1 / halfLength));
            }
        }
        return best;
    }

    const BlendGrid& grid;
};

// Samples a along the way from each output cell to its blend source: t 0
// gives a's own value, t 1 the value at the matched source.
class MTInterpUsingVelocity : public MTJobs {
public:
    MTInterpUsingVelocity(const BlendGrid& blendGrid, SolvaneFrameData& frameA, SolvaneFrameData& outputFrame,
                          float weight)
        : shiftA(blendGrid.shiftA),
          a(frameA),
          blendSources(outputFrame.blendSources),
          channels(outputFrame.channels),
          t(weight),
          oneMinusT(1 - weight),
          grid(blendGrid) {}

    const char* GetName() override { return "MTInterpUsingVelocity"; }

    // Does all channels in one pass. A channel without sources is skipped and keeps the zeros it
    // was allocated with.
    void Run(Job* worker) override {
        for (int64_t i = worker->first; i < worker->first + worker->count; ++i) {
            const IntVector u = grid.cellOf(i);
            const Vector pa = {static_cast<float>(int64_t{u.x} + shiftA.x), static_cast<float>(int64_t{u.y} + shiftA.y),
                               static_cast<float>(int64_t{u.z} + shiftA.z)};
            for (int32_t k = 0; k < SolvaneFrameData::kChannelCount; ++k) {
                if (!channels[k] || !blendSources[k]) continue;
                // Channels the sampler does not reach read 0.
                float value = 0;
                if (a.channels[k]) {
                    // A straight line between the cell and its source. For a cell at x = 10 with
                    // its source at 6, t = 0.25 samples a at 6 * 0.25 + 10 * 0.75 = 9. The values
                    // come from a alone; b acts only through where the sources lie.
                    a.SampleChannels(Add(Scale(blendSources[k][i], t), Scale(pa, oneMinusT)), k, 1, &value);
                }
                channels[k][i] = value;
            }
        }
    }

    IntVector shiftA;
    SolvaneFrameData& a;
    // The output's own arrays, indexed by channel; entries may be null.
    Vector* const* blendSources;
    float* const* channels;
    float t;
    float oneMinusT;

private:
    const BlendGrid& grid;
};

// a's forward differences of one channel, one vector per cell of a.
std::vector<Vector> forwardGradient(const SolvaneFrameData& a, const float* values) {
    const int64_t resX = a.resolution[0];
    const int64_t resY = a.resolution[1];
    const int64_t resZ = a.resolution[2];
    std::vector<Vector> gradient(static_cast<size_t>(resX * resY * resZ));
    const int64_t layer = resX * resY;
    for (int64_t z = 0; z < resZ; ++z) {
        for (int64_t y = 0; y < resY; ++y) {
            for (int64_t x = 0; x < resX; ++x) {
                const int64_t c = x + resX * y + layer * z;
                Vector& g = gradient[static_cast<size_t>(c)];
                // The last cell along an axis has no neighbour to subtract, so its slope there is
                // 0 and the read stays inside the array.
                g.x = x < resX - 1 ? values[c + 1] - values[c] : 0.0f;
                g.y = y < resY - 1 ? values[c + resX] - values[c] : 0.0f;
                g.z = z < resZ - 1 ? values[c + layer] - values[c] : 0.0f;
            }
        }
    }
    return gradient;
}

bool sameResolution(const int32_t (&x)[3], const int32_t (&y)[3]) { return std::equal(x, x + 3, y); }

// Copied out bytewise, so the offset in the settings need not be aligned for a double.
double settingsDouble(const SolvaneFrameData& frame, size_t at) {
    double value;
    std::memcpy(&value, frame.settings + at, sizeof value);
    return value;
}

// A source cell is u + shift, so subtracting the shift leads from a source's cells to the
// output's.
Box shifted(const Box& box, const IntVector& shift) {
    const Vector s = shift.ToVector();
    return {Subtract(box.min, s), Subtract(box.max, s)};
}

// A new group of output named after source, empty; by index, since adding
// groups moves them.
int32_t addGroup(SolvaneFrameData& output, SolvaneFrameData::PGroup& source) {
    const int32_t index = output.groups.Count();
    // Pointers to output's groups taken before this call are stale after it, so callers fetch the
    // new group by the returned index.
    output.SetGroupCount(index + 1);
    SolvaneFrameData::PGroup* group = output.groups.Item(index);
    group->name = source.name;
    group->frame = &output;
    group->count = 0;
    return index;
}

// b's groups may come in another order than a's, so they are matched by name. Null when the frame
// has no such group.
SolvaneFrameData::PGroup* namesake(SolvaneFrameData& frame, SolvaneFrameData::PGroup& group) {
    const int32_t index = frame.FindPrtGroupIndex(group.GetName());
    return index < 0 ? nullptr : frame.groups.Item(index);
}

// The same move as for the box: with a shift of -3, a particle at 0 in its own grid lies at 3 in
// the output's.
void movePosition(float* position, const IntVector& shift) {
    for (int axis = 0; axis < 3; ++axis) position[axis] -= static_cast<float>(cellComponent(shift, axis));
}

}  // namespace

// Returns 0 when the frames cannot be blended, with this frame left as it was; 1 on success; and 2
// when blending by id met a pair of groups that both lack ids. A changed of 0 reuses the blend
// sources of an earlier call, so it is only for the same pair of frames with another t.
int SolvaneFrameData::Blend(SolvaneFrameData& a, SolvaneFrameData& b, float t, int32_t flags, int32_t changed,
                            float timeValue) {
    // The low byte picks the grid mode and the bits above it the particle mode: 0x101 is velocity
    // on the grid and the threshold for particles.
    const int32_t gridMode = flags & 0xFF;
    const int32_t particleMode = flags >> 8;
    // The search reads these three from a's channels without a null test, so they are required up
    // front.
    if (gridMode == kGridModeVelocity &&
        (!a.GetChannel(GridChannel::VelocityX) || !a.GetChannel(GridChannel::VelocityY) ||
         !a.GetChannel(GridChannel::VelocityZ))) {
        return 0;
    }
    BlendGrid grid{};
    switch (blendGrid(a, b, grid)) {
        case GridResult::DifferentScale:
            LogMessage("blending frames with different scale\n");
            return 0;
        case GridResult::TooLarge:
            return 0;
        case GridResult::Ok:
            break;
    }
    const bool blendsChannels = gridMode == kGridModeLinear || gridMode == kGridModeVelocity;
    // Any other grid mode leaves the set empty, and the budget then asks for 0 bytes.
    const ChannelSet blended = blendsChannels ? offeredByBoth(a, b) : ChannelSet();
    if (!fitsBudget(a, b, grid, blended, gridMode == kGridModeVelocity && changed)) {
        LogMessage("blending frames - their common grid would take too much memory\n");
        return 0;
    }

    // Blend sources made for another grid would be read past their end.
    if (!sameResolution(resolution, grid.resolution)) FreeBlendSources();
    // From here on this frame is overwritten while a and b are still being read, so it must be
    // neither of them.
    std::copy(grid.resolution, grid.resolution + 3, resolution);
    transform = a.transform;
    // Output cells are a's cells minus shiftA, and the transform leads into cells, so its offset
    // moves by the same amount.
    transform.offset = Subtract(transform.offset, grid.shiftA.ToVector());
    const int64_t cells = grid.cells;

    if (blendsChannels) {
        FreeChannels();
        for (int32_t id = 0; id < kChannelCount; ++id) {
            // Zeroed, so that a channel a job passes over reads as empty. A failed allocation
            // leaves null, and the loops below skip that channel.
            if (blended[id]) channels[id] = new (std::nothrow) float[static_cast<size_t>(cells)]();
        }
    }
    if (gridMode == kGridModeLinear) {
        MTLinInterpCache job(grid, t, a, b, *this);
        for (int32_t id = 0; id < kChannelCount; ++id) {
            if (!channels[id] || !a.channels[id] || !b.channels[id]) continue;
            job.channel = id;
            runOverCells(job, cells);
        }
    } else if (gridMode == kGridModeVelocity) {
        if (changed) {
            // Sources of channels that are no longer blended must not linger, so all go before the
            // new ones are made.
            FreeBlendSources();
            for (int32_t id = 0; id < kChannelCount; ++id) {
                if (!channels[id] || !a.channels[id] || !b.channels[id]) continue;
                blendSources[id] = new (std::nothrow) Vector[static_cast<size_t>(cells)];
                if (!blendSources[id]) continue;
                // The job keeps only a pointer to the gradient, which lives until the end of this
                // pass of the loop.
                const std::vector<Vector> gradient = forwardGradient(a, a.channels[id]);
                MTCalcBlendSource job(id, grid, a, b, gradient.data(), blendSources[id]);
                runOverCells(job, cells);
            }
        }
        MTInterpUsingVelocity job(grid, a, *this, t);
        runOverCells(job, cells);
    }

    int result = 1;
    // Groups of an earlier blend go first, as the functions below only append.
    SetGroupCount(0);
    if (particleMode == kParticlesById) {
        for (int32_t i = 0; i < a.groups.Count(); ++i) {
            PGroup* groupA = a.groups.Item(i);
            PGroup* groupB = namesake(b, *groupA);
            if (groupB && !groupA->HasChannel(PrtChannel::Id) && !groupB->HasChannel(PrtChannel::Id)) result = 2;
        }
        BlendGroupsById(*this, a, b, t, grid.shiftA, grid.shiftB);
    } else if (particleMode == kParticlesByThreshold) {
        // The threshold falls from timeValue at t = 0 to 0 at t = 1. With timeValue 2 and t = 0.25
        // it is 1.5: a's particles below 1.5 stay, and b's from 1.5 up join them.
        BlendGroupsWithoutIds(*this, a, b, (1 - t) * timeValue, grid.shiftA, grid.shiftB);
    }

    // The one word marks a frame whose grid lives in its decoded channels only.
    if (dataSize != 1 || !blocks) {
        delete[] blocks;
        blocks = new int32_t[1];
        dataSize = 1;
    }
    blocks[0] = 0;
    // Cut to a whole frame, not rounded: frames 10 and 20 at t = 0.25 give 12.5 and so 12.
    frameNumber = TruncateToInt32(static_cast<float>(a.frameNumber) * (1 - t) + static_cast<float>(b.frameNumber) * t);
    timeStep = t * a.timeStep;
    const double weightB = t;
    const double weightA = 1 - weightB;
    // The settings' two doubles are blended, their int32 taken from a.
    for (size_t at : {MrvFormat::kSettingsDouble1, MrvFormat::kSettingsDouble2}) {
        const double value = settingsDouble(a, at) * weightA + settingsDouble(b, at) * weightB;
        std::memcpy(settings + at, &value, sizeof value);
    }
    std::memcpy(settings + MrvFormat::kSettingsInt, a.settings + MrvFormat::kSettingsInt, sizeof(int32_t));
    // Stays empty unless both frames have a box, since an empty one has no corners to mix.
    particleBox.SetEmpty();
    if (!a.particleBox.IsEmpty() && !b.particleBox.IsEmpty()) {
        // Both boxes are in their own grid's cells.
        const Box boxA = shifted(a.particleBox, grid.shiftA);
        const Box boxB = shifted(b.particleBox, grid.shiftB);
        const float wa = 1 - t;
        particleBox.min = Add(Scale(boxA.min, wa), Scale(boxB.min, t));
        particleBox.max = Add(Scale(boxA.max, wa), Scale(boxB.max, t));
    }
    return result;
}

// Keeps the particles whose id is in both groups, in a's order; those on one side only are
// dropped. Groups without a namesake in b, or without ids on either side, get no output group.
void SolvaneFrameData::BlendGroupsById(SolvaneFrameData& output, SolvaneFrameData& a, SolvaneFrameData& b, float t,
                                       const IntVector& shiftA, const IntVector& shiftB) {
    for (int32_t g = 0; g < a.groups.Count(); ++g) {
        PGroup* groupA = a.groups.Item(g);
        PGroup* groupB = namesake(b, *groupA);
        if (!groupA->HasChannel(PrtChannel::Id) || !groupB || !groupB->HasChannel(PrtChannel::Id)) continue;
        PGroup* group = output.groups.Item(addGroup(output, *groupA));

        // Three lists in step: entry n is one output particle, with its id and its index in a's
        // and in b's group.
        iArray<int64_t> ids(0, 4);
        iArray<int> fromA(0, 4);
        iArray<int> fromB(0, 4);
        for (int32_t j = 0; j < groupA->count; ++j) {
            int64_t id = 0;
            if (!groupA->GetParticleChannel(j, PrtChannel::Id, &id)) continue;
            const int32_t k = groupB->FindParticleById(id);
            if (k == -1) continue;
            ids.Append(id);
            fromA.Append(j);
            fromB.Append(k);
        }
        // Set before the channels are made, since ResizeChannel is told only the channel and not
        // how many particles it is for.
        group->count = ids.Count();
        group->groupType = groupA->groupType;
        if (ids.Count() == 0) continue;
        // Ids are stored as they are, 8 bytes each, and the loop below leaves them out because
        // mixing two ids would be meaningless.
        if (!group->SetChannelData(PrtChannel::Id, ids.items, ids.Count() * 8)) continue;

        for (int32_t c = 0; c < kChannelCount; ++c) {
            // A channel that one side answers from the grid has no values to blend.
            if (c == PrtChannel::Id || !groupA->Decoded(c) || !groupB->Decoded(c)) continue;
            const int32_t width = PGroup::ChannelWidth(c);
            float* out = static_cast<float*>(group->ResizeChannel(c));
            if (!out || width == 0) continue;
            for (int32_t n = 0; n < ids.Count(); ++n) {
                // Room for the widest channel, three floats. A side without data for the particle
                // counts as 0.
                float valueA[3] = {};
                float valueB[3] = {};
                if (const float* p = groupA->GetChannelData(*fromA.Item(n), c)) std::memcpy(valueA, p, width * 4u);
                if (const float* p = groupB->GetChannelData(*fromB.Item(n), c)) std::memcpy(valueB, p, width * 4u);
                if (c == PrtChannel::Position) {
                    // Both positions have to be in the output's cells before they are mixed, as
                    // the two grids start at different places.
                    movePosition(valueA, shiftA);
                    movePosition(valueB, shiftB);
                }
                for (int32_t m = 0; m < width; ++m) out[n * width + m] = valueA[m] * (1 - t) + valueB[m] * t;
            }
        }
    }
}

// Pairs no particles: each output particle is an unmixed copy from one side, a's below the
// threshold first, then b's at or above it.
void SolvaneFrameData::BlendGroupsWithoutIds(SolvaneFrameData& output, SolvaneFrameData& a, SolvaneFrameData& b,
                                             float threshold, const IntVector& shiftA, const IntVector& shiftB) {
    for (int32_t g = 0; g < a.groups.Count(); ++g) {
        PGroup* groupA = a.groups.Item(g);
        PGroup* groupB = namesake(b, *groupA);
        if (!groupB || !groupA->HasChannel(kThresholdChannel) || !groupB->HasChannel(kThresholdChannel)) continue;
        PGroup* group = output.groups.Item(addGroup(output, *groupA));

        std::vector<int32_t> keptA;
        std::vector<int32_t> keptB;
        for (int32_t j = 0; j < groupA->count; ++j) {
            // A particle whose value cannot be read is kept from neither side. The two tests split
            // the values without overlap, so one equal to the threshold comes from b.
            float value = 0;
            if (groupA->GetParticleChannel(j, kThresholdChannel, &value) && value < threshold) keptA.push_back(j);
        }
        for (int32_t k = 0; k < groupB->count; ++k) {
            float value = 0;
            if (groupB->GetParticleChannel(k, kThresholdChannel, &value) && threshold <= value) keptB.push_back(k);
        }
        group->count = static_cast<int32_t>(keptA.size() + keptB.size());
        if (!groupA->HasChannel(PrtChannel::Id) || !groupB->HasChannel(PrtChannel::Id)) continue;

        for (int32_t c = 0; c < kChannelCount; ++c) {
            if (!groupA->HasChannel(c) || !groupB->HasChannel(c)) continue;
            const int32_t width = PGroup::ChannelWidth(c);
            char* out = static_cast<char*>(group->ResizeChannel(c));
            if (!out || width == 0) continue;
            const size_t bytes = static_cast<size_t>(width) * 4;
            std::memset(out, 0, bytes * static_cast<size_t>(group->count));
            // Takes out by reference, so the second call goes on where the first stopped and every
            // channel has the same particle order. Values move as raw bytes; only positions are
            // changed, by their own side's shift.
            auto copy = [&](PGroup& source, const std::vector<int32_t>& kept, const IntVector& shift) {
                for (int32_t particle : kept) {
                    float value[3] = {};
                    source.GetParticleChannel(particle, c, value);
                    if (c == PrtChannel::Position) movePosition(value, shift);
                    std::memcpy(out, value, bytes);
                    out += bytes;
                }
            };
            copy(*groupA, keptA, shiftA);
            copy(*groupB, keptB, shiftB);
        }
    }
}
