/*
 * Rounds vectors to integers, grows, intersects and measures axis-aligned boxes, applies and
 * inverts affine transforms, and narrows doubles to int32_t. An empty box has its min at kHuge and
 * its max at -kHuge, so Include needs no special case for the first point. A transform maps p to m
 * * p + offset, with m stored by columns.
 */
#include "cacheloader/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

using KUtils::Vector;

void IntVector::SetNearest(const Vector& v) {
    // Halves go upward: 2.5 becomes 3 and -2.5 becomes -2. The rounded values must fit into
    // int32_t.
    Set(static_cast<int32_t>(std::floor(v.x + 0.5f)), static_cast<int32_t>(std::floor(v.y + 0.5f)),
        static_cast<int32_t>(std::floor(v.z + 0.5f)));
}

Vector IntVector::ToVector() const { return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}; }

void Box::SetEmpty() {
    min = {kHuge, kHuge, kHuge};
    max = {-kHuge, -kHuge, -kHuge};
}

void Box::SetInfinite() {
    min = {-kHuge, -kHuge, -kHuge};
    max = {kHuge, kHuge, kHuge};
}

// Recognises just the exact state SetEmpty leaves. Intersecting 0..1 with 2..3 gives min 2 and max
// 1, which does not count as empty here.
bool Box::IsEmpty() const {
    return min.x == kHuge && min.y == kHuge && min.z == kHuge && max.x == -kHuge && max.y == -kHuge && max.z == -kHuge;
}

void Box::Include(const Vector& point) {
    min = {std::min(min.x, point.x), std::min(min.y, point.y), std::min(min.z, point.z)};
    max = {std::max(max.x, point.x), std::max(max.y, point.y), std::max(max.z, point.z)};
}

void Box::Include(const Box& other) {
    min = {std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z)};
    max = {std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z)};
}

void Box::Intersect(const Box& other) {
    min = {std::max(min.x, other.min.x), std::max(min.y, other.min.y), std::max(min.z, other.min.z)};
    max = {std::min(max.x, other.max.x), std::min(max.y, other.max.y), std::min(max.z, other.max.z)};
}

int Box::LongestAxis() const {
    const float dx = max.x - min.x;
    const float dy = max.y - min.y;
    const float dz = max.z - min.z;
    // The comparisons are strict, so a tie goes to the earlier axis: sizes 2, 2, 1 give 0.
    int axis = 0;
    float longest = dx;
    if (dy > longest) {
        axis = 1;
        longest = dy;
    }
    if (dz > longest) axis = 2;
    return axis;
}

void Box::Center(Vector& out) const { out = {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2}; }

void Box::Size(Vector& out) const { out = {max.x - min.x, max.y - min.y, max.z - min.z}; }

void Box::Expand(float amount) {
    min = {min.x - amount, min.y - amount, min.z - amount};
    max = {max.x + amount, max.y + amount, max.z + amount};
}

void IntBox::Include(const IntBox& other) {
    min.Set(std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z));
    max.Set(std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z));
}

Vector Transform::Apply(const Vector& p) const { return Add(Multiply(m, p), offset); }

void Transform::MakeInverse() {
    const Vector3d c0 = Widen(m.column[0]);
    const Vector3d c1 = Widen(m.column[1]);
    const Vector3d c2 = Widen(m.column[2]);
    // Must not be zero, as every entry of the inverse is divided by it. The work is done in double
    // to limit rounding.
    const double det = c0.Cross(c1).Dot(c2);
    // The rows of the inverse.
    const Vector3d rows[3] = {c1.Cross(c2), c2.Cross(c0), c0.Cross(c1)};
    const Vector3d o = Widen(offset);
    double inverse[3][3];
    double newOffset[3];
    for (int r = 0; r < 3; ++r) {
        inverse[r][0] = rows[r].x / det;
        inverse[r][1] = rows[r].y / det;
        inverse[r][2] = rows[r].z / det;
        // Solving q = m * p + o for p gives an offset of minus the inverse times o: scale 2 with
        // offset 6 inverts to scale 0.5 with offset -3.
        newOffset[r] = -(inverse[r][0] * o.x + inverse[r][1] * o.y + inverse[r][2] * o.z);
    }
    for (int c = 0; c < 3; ++c) {
        // The inverse was built by rows, so each stored column gathers one entry from every row.
        m.column[c] = {static_cast<float>(inverse[0][c]), static_cast<float>(inverse[1][c]),
                       static_cast<float>(inverse[2][c])};
    }
    offset = {static_cast<float>(newOffset[0]), static_cast<float>(newOffset[1]), static_cast<float>(newOffset[2])};
}

// Casting NaN or an out-of-range double to int32_t is undefined, so those are handled first: NaN
// gives 0, 1e10 gives the largest value, and -2.9 gives -2.
int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}
