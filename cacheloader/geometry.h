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

// Vector arithmetic in float, each component computed in the order written,
// so that every caller's results agree to the bit.
inline KUtils::Vector Add(const KUtils::Vector& a, const KUtils::Vector& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline KUtils::Vector Subtract(const KUtils::Vector& a, const KUtils::Vector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline KUtils::Vector Scale(const KUtils::Vector& v, float f) { return {v.x * f, v.y * f, v.z * f}; }
inline float LengthSquared(const KUtils::Vector& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// m times p: column[0] * p.x + column[1] * p.y + column[2] * p.z, added in
// that order.
inline KUtils::Vector Multiply(const Matrix& m, const KUtils::Vector& p) {
    const KUtils::Vector* c = m.column;
    return {c[0].x * p.x + c[1].x * p.y + c[2].x * p.z, c[0].y * p.x + c[1].y * p.y + c[2].y * p.z,
            c[0].z * p.x + c[1].z * p.y + c[2].z * p.z};
}

// A three-vector in double precision, for the computations that need the
// headroom: inverses, and ray and plane tests.
struct Vector3d {
    double x, y, z;

    Vector3d operator+(const Vector3d& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3d operator-(const Vector3d& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3d operator*(double s) const { return {x * s, y * s, z * s}; }
    double Dot(const Vector3d& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3d Cross(const Vector3d& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double operator[](int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
};

inline Vector3d Widen(const KUtils::Vector& v) { return {v.x, v.y, v.z}; }

static_assert(sizeof(KUtils::Vector) == 12 && sizeof(IntVector) == 12, "three 32-bit components");
static_assert(sizeof(Box) == 24 && sizeof(IntBox) == 24, "min then max, six 32-bit values");
static_assert(sizeof(Matrix) == 36 && sizeof(Transform) == 48, "frames store transforms as twelve floats");
