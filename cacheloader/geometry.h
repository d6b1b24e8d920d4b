#pragma once

#include <cstdint>

// Small geometry value types of the cache loader. Frames, particle groups and
// the records that plug-ins fill embed them, so their sizes are fixed.

namespace KUtils {

struct Vector {
    float x, y, z;
};

}  // namespace KUtils

struct IntVector {
    int32_t x, y, z;

    void Set(int32_t newX, int32_t newY, int32_t newZ) {
        x = newX;
        y = newY;
        z = newZ;
    }
    void SetZero() { Set(0, 0, 0); }
    void Add(const IntVector& other) { Set(x + other.x, y + other.y, z + other.z); }
    // The nearest cell: floor(v + 0.5) on each axis.
    void SetNearest(const KUtils::Vector& v);
    KUtils::Vector ToVector() const;
};

// Six floats, min then max. The empty box (min +1e20, max -1e20) grows to any
// point it includes; the infinite box is the reverse.
struct Box {
    KUtils::Vector min, max;

    static constexpr float kHuge = 1e20f;

    void SetEmpty();
    void SetInfinite();
    // True only when all six values are exactly those of the empty box.
    bool IsEmpty() const;
    void Include(const KUtils::Vector& point);
    void Include(const Box& other);
    // The common part: larger mins, smaller maxes.
    void Intersect(const Box& other);
    // 0, 1 or 2; a later axis wins only when its extent is strictly larger.
    int LongestAxis() const;
    void Center(KUtils::Vector& out) const;
    void Size(KUtils::Vector& out) const;
    void Expand(float amount);
    void Copy(const Box& source) { *this = source; }
};

struct IntBox {
    IntVector min, max;

    IntBox() = default;
    IntBox(const IntVector& low, const IntVector& high) : min(low), max(high) {}
    // Grows to hold other: the smaller mins, the larger maxes.
    void Include(const IntBox& other);
};

// Three columns: the images of the x, y and z axes.
struct Matrix {
    KUtils::Vector column[3];
};

// Maps p to column[0] * p.x + column[1] * p.y + column[2] * p.z + offset.
struct Transform {
    Matrix m;
    KUtils::Vector offset;

    void Set(const Matrix& matrix, const KUtils::Vector& newOffset) {
        m = matrix;
        offset = newOffset;
    }
    void Copy(const Transform& source) { *this = source; }
    KUtils::Vector Apply(const KUtils::Vector& p) const;
    // Replaces the transform by its inverse, computed in double precision. A
    // singular matrix gives infinite or NaN entries.
    void MakeInverse();
};

// Cut towards zero and saturated to the int32 range; NaN gives 0.
int32_t TruncateToInt32(double value);

static_assert(sizeof(KUtils::Vector) == 12 && sizeof(IntVector) == 12, "three 32-bit components");
static_assert(sizeof(Box) == 24 && sizeof(IntBox) == 24, "min then max, six 32-bit values");
static_assert(sizeof(Matrix) == 36 && sizeof(Transform) == 48, "frames store transforms as twelve floats");
