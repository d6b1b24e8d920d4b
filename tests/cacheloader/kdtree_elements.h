/*
 * Supplies the k-d tree tests with elements and with ways to look into a finished tree. TestTree
 * answers the tree's callbacks from vectors the test fills, and an element's number is its index
 * there, so the vectors must be filled before the tree is built and keep their order while it is
 * used. The generators draw from an engine with a given seed, so a test sees the same elements
 * each time. The remaining functions walk to the leaves and compare boxes with faces included.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "cacheloader/kdtree.h"

// A tree over elements the test holds: points, boxes or oriented boxes.
class TestTree : public iKDTree {
public:
    // These callbacks index without a check. Only the vector for the kind of tree being built has
    // to be filled.
    void GetPoint(KUtils::Vector& out, int32_t element) override { out = points[static_cast<size_t>(element)]; }
    void GetBox(int32_t element, Box& out) override { out = boxes[static_cast<size_t>(element)]; }
    void GetOrientedBox(int32_t element, OrientedBox& out) override { out = oriented[static_cast<size_t>(element)]; }
    // With no callback set the answer is 0, with which a build runs to its end.
    int32_t Progress(int32_t total) override { return onProgress ? onProgress(total) : 0; }

    std::vector<KUtils::Vector> points;
    std::vector<Box> boxes;
    std::vector<OrientedBox> oriented;
    std::function<int32_t(int32_t)> onProgress;
};

inline KUtils::Vector randomPoint(std::mt19937& random, float low = 0.0f, float high = 1.0f) {
    std::uniform_real_distribution<float> coordinate(low, high);
    // x and y are drawn in statements of their own, then z, which fixes the order in which the
    // engine's numbers are used.
    const float x = coordinate(random);
    const float y = coordinate(random);
    return {x, y, coordinate(random)};
}

inline std::vector<KUtils::Vector> randomPoints(int n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<KUtils::Vector> points;
    for (int i = 0; i < n; ++i) points.push_back(randomPoint(random));
    return points;
}

// Small boxes (up to 0.02 on a side) in the unit cube.
inline std::vector<Box> randomBoxes(int n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Box> boxes;
    for (int i = 0; i < n; ++i) {
        const KUtils::Vector corner = randomPoint(random);
        const KUtils::Vector size = randomPoint(random, 0.0f, 0.02f);
        // The size is never negative, so min <= max holds on each axis. A box may stick out of the
        // unit cube by up to 0.02.
        boxes.push_back({corner, {corner.x + size.x, corner.y + size.y, corner.z + size.z}});
    }
    return boxes;
}

// Thin sticks in every direction, up to 0.05 long, in the unit cube.
inline std::vector<iKDTree::OrientedBox> randomOrientedBoxes(int n, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian;
    std::uniform_real_distribution<float> scale(0.001f, 0.025f);
    std::vector<iKDTree::OrientedBox> boxes;
    auto normalised = [](KUtils::Vector v) {
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return KUtils::Vector{v.x / length, v.y / length, v.z / length};
    };
    auto cross = [](const KUtils::Vector& a, const KUtils::Vector& b) {
        return KUtils::Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto scaled = [](const KUtils::Vector& v, float s) { return KUtils::Vector{v.x * s, v.y * s, v.z * s}; };
    for (int i = 0; i < n; ++i) {
        // Three normal values give a direction that favours no axis, which uniform ones from a
        // cube would not.
        const KUtils::Vector u = normalised({gaussian(random), gaussian(random), gaussian(random)});
        // The cross product with a second random vector is perpendicular to u. w then has unit
        // length already, as u and v are perpendicular unit vectors.
        const KUtils::Vector v = normalised(cross(u, {gaussian(random), gaussian(random), gaussian(random)}));
        const KUtils::Vector w = cross(u, v);
        // Axes are half lengths: 0.025 at most gives a stick 0.05 long and a tenth of that thick.
        const float length = scale(random);
        boxes.push_back({{scaled(u, length), scaled(v, length / 10), scaled(w, length / 10)}, randomPoint(random)});
    }
    return boxes;
}

// The leaves below node, left to right.
inline void collectLeaves(const iKDTree::Node* node, std::vector<const iKDTree::Node*>& leaves) {
    if (node->IsLeaf()) {
        leaves.push_back(node);
        return;
    }
    collectLeaves(node->Child(0), leaves);
    collectLeaves(node->Child(1), leaves);
}

inline std::vector<const iKDTree::Node*> leavesOf(const iKDTree& tree) {
    std::vector<const iKDTree::Node*> leaves;
    // A tree that is a single leaf gives the root itself. The pointers lead into the tree and last
    // only as long as its nodes.
    collectLeaves(&tree.root, leaves);
    return leaves;
}

inline std::vector<int32_t> indicesOf(const iKDTree::Node* leaf) {
    return std::vector<int32_t>(leaf->Indices(), leaf->Indices() + leaf->count);
}

// Faces belong to the box, so a point exactly on min or max is contained.
inline bool contains(const Box& box, const KUtils::Vector& p) {
    return box.min.x <= p.x && p.x <= box.max.x && box.min.y <= p.y && p.y <= box.max.y && box.min.z <= p.z &&
           p.z <= box.max.z;
}

// Boxes that only touch meet as well.
inline bool meets(const Box& a, const Box& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y && a.min.z <= b.max.z &&
           b.min.z <= a.max.z;
}

// The axis-aligned box around an oriented box's corners: c ± (|a0| + |a1| + |a2|) on each axis.
inline Box boundsOf(const iKDTree::OrientedBox& element) {
    const KUtils::Vector* a = element.axes;
    // A corner adds or subtracts each axis, so the farthest one has the signs that make the parts
    // add up: x parts 0.02, -0.01 and 0.001 reach 0.031.
    const KUtils::Vector reach = {std::fabs(a[0].x) + std::fabs(a[1].x) + std::fabs(a[2].x),
                                  std::fabs(a[0].y) + std::fabs(a[1].y) + std::fabs(a[2].y),
                                  std::fabs(a[0].z) + std::fabs(a[1].z) + std::fabs(a[2].z)};
    const KUtils::Vector& c = element.center;
    return {{c.x - reach.x, c.y - reach.y, c.z - reach.z}, {c.x + reach.x, c.y + reach.y, c.z + reach.z}};
}
