#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "cacheloader/kdtree.h"

using KUtils::Vector;

namespace {

float component(const Vector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

Vector3d originOf(const iKDTree::Ray& ray) { return {ray.origin[0], ray.origin[1], ray.origin[2]}; }
Vector3d directionOf(const iKDTree::Ray& ray) { return {ray.direction[0], ray.direction[1], ray.direction[2]}; }

// A direction component below this has its reciprocal clamped (Ray::Set), so
// slab tests would take a face through the origin for an exit at t = 0: the
// ray counts as not moving along that axis at all.
constexpr double kSmallestComponent = 1.0 / iKDTree::Ray::kMaxReciprocal;

// Whether a direction component counts as 0 (a NaN one too: it moves nowhere).
bool still(double component) { return !(std::fabs(component) >= kSmallestComponent); }

// The direction with the components that count as 0 set to 0.
Vector3d movingDirectionOf(const iKDTree::Ray& ray) {
    const Vector3d direction = directionOf(ray);
    return {still(direction.x) ? 0.0 : direction.x, still(direction.y) ? 0.0 : direction.y,
            still(direction.z) ? 0.0 : direction.z};
}

// A ray with a NaN or an infinity in its origin or direction has no positions
// to meet anything at (the slab test would take a NaN for no bound at all).
bool finiteRay(const iKDTree::Ray& ray) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(ray.origin[axis]) || !std::isfinite(ray.direction[axis])) return false;
    }
    return true;
}

// The stretch [near, far] of [from, to] along the ray inside box; false when there is none.
bool slabTest(const Box& box, const iKDTree::Ray& ray, double from, double to, double& near, double& far) {
    near = from;
    far = to;
    for (int axis = 0; axis < 3; ++axis) {
        const double low = component(box.min, axis);
        const double high = component(box.max, axis);
        // Running along the slab, the ray is inside it for every t or for none.
        if (still(ray.direction[axis])) {
            if (ray.origin[axis] < low || ray.origin[axis] > high) return false;
            continue;
        }
        const double entryFace = ray.sign[axis] ? high : low;
        const double exitFace = ray.sign[axis] ? low : high;
        near = std::max(near, (entryFace - ray.origin[axis]) * ray.reciprocal[axis]);
        far = std::min(far, (exitFace - ray.origin[axis]) * ray.reciprocal[axis]);
    }
    return near <= far;
}

bool slabTest(const Box& box, const iKDTree::Ray& ray, double& near, double& far) {
    return slabTest(box, ray, ray.tmin, ray.tmax, near, far);
}

// How the ray stands against an inner node's plane at some t: beyond is
// positive on the right (in front), negative on the left, 0 on the plane;
// across is the direction's component across the plane.
struct PlaneSide {
    double beyond;
    double across;
};

PlaneSide sideOf(const iKDTree::Node* node, const iKDTree::Ray& ray, double t) {
    if (node->axis == 3) {
        const auto* wide = static_cast<const iKDTree::WideNode*>(node);
        const Vector3d normal = Widen(wide->planeNormal);
        const Vector3d offset = originOf(ray) - Widen(wide->planePoint);
        const Vector3d direction = movingDirectionOf(ray);
        const double across = direction.Dot(normal);
        if (still(across)) return {offset.Dot(normal), 0.0};
        // A direction without this component stays put, even at an infinite t.
        const Vector3d moved = {direction.x != 0 ? direction.x * t : 0.0, direction.y != 0 ? direction.y * t : 0.0,
                                direction.z != 0 ? direction.z * t : 0.0};
        return {(offset + moved).Dot(normal), across};
    }
    const int axis = node->axis;
    const double across = still(ray.direction[axis]) ? 0.0 : ray.direction[axis];
    const double position = ray.origin[axis] + (across != 0 ? across * t : 0.0);
    return {position > node->split ? 1.0 : position < node->split ? -1.0 : 0.0, across};
}

// Whether the ray at t lies on the right of (or in front of) an inner node's
// plane. On the plane it takes the side its direction points to, where it is
// just after t (also when the step to a later t is lost to rounding).
bool rightAt(const iKDTree::Node* node, const iKDTree::Ray& ray, double t) {
    const PlaneSide side = sideOf(node, ray, t);
    return side.beyond > 0 || (side.beyond == 0 && side.across > 0);
}

// Whether the whole ray lies in an inner node's plane, where both children meet it.
bool inPlane(const iKDTree::Node* node, const iKDTree::Ray& ray) {
    const PlaneSide side = sideOf(node, ray, 0.0);
    return side.across == 0 && side.beyond == 0;
}

// The t at which the ray crosses an inner node's plane.
double crossingOf(const iKDTree::Node* node, const iKDTree::Ray& ray) {
    if (node->axis == 3) {
        const auto* wide = static_cast<const iKDTree::WideNode*>(node);
        const Vector3d normal = Widen(wide->planeNormal);
        return -((originOf(ray) - Widen(wide->planePoint)).Dot(normal)) / normal.Dot(movingDirectionOf(ray));
    }
    return (node->split - ray.origin[node->axis]) * ray.reciprocal[node->axis];
}

float distanceSquared(const Vector& a, const Vector& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// One entry of the box distance table: which face each axis measures from
// (bit set: max) and whether the axis counts at all.
struct RegionEntry {
    uint8_t maxFaces;
    float weight[3];
};

// Indexed by region z * 9 + region y * 3 + region x; region 0 lies below min,
// 1 in [min, max), 2 at or above max.
constexpr std::array<RegionEntry, 27> makeRegionTable() {
    std::array<RegionEntry, 27> table{};
    for (int index = 0; index < 27; ++index) {
        const int regions[3] = {index % 3, index / 3 % 3, index / 9};
        RegionEntry entry{0, {0.0f, 0.0f, 0.0f}};
        for (int axis = 0; axis < 3; ++axis) {
            if (regions[axis] == 2) entry.maxFaces = static_cast<uint8_t>(entry.maxFaces | (1 << axis));
            entry.weight[axis] = regions[axis] == 1 ? 0.0f : 1.0f;
        }
        table[static_cast<size_t>(index)] = entry;
    }
    return table;
}

constexpr std::array<RegionEntry, 27> kRegionTable = makeRegionTable();

// A part in this many of the size of the terms it is made of is rounding, not a value.
constexpr double kNegligible = 1e-12;

// The cone's parameter of a point, and whether the point lies within the cone's radius there.
struct ConePoint {
    double t;
    bool inside;
};

// 1 / |direction|² in double. The ray's float is clamped below a length of
// 1e-9 and is 0 above 1e19, where it would measure t on another scale than
// the slab tests and the tree's planes do.
double inverseLengthSquaredOf(const Vector3d& direction) {
    const double lengthSquared = direction.Dot(direction);
    return lengthSquared > 0 ? 1 / lengthSquared : 0.0;
}

ConePoint onCone(const iKDTree::Ray& cone, const Vector3d& offset) {
    const Vector3d direction = movingDirectionOf(cone);
    const double t = offset.Dot(direction) * inverseLengthSquaredOf(direction);
    const Vector3d across = offset - direction * t;
    const double radius = cone.radius + cone.radiusSlope * t;
    return {t, across.Dot(across) < radius * radius};
}

// Whether the disk around center, across the unit normal, meets the box: the
// box's section by the disk's plane is a convex polygon, and the disk meets it
// when the centre lies inside or within radius of one of its sides.
bool capMeetsBox(const Box& box, const Vector3d& center, const Vector3d& normal, double radius) {
    Vector3d corners[8];
    double heights[8];
    for (int corner = 0; corner < 8; ++corner) {
        corners[corner] = {corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                           corner & 4 ? box.max.z : box.min.z};
        heights[corner] = (corners[corner] - center).Dot(normal);
    }
    // Two directions across the normal.
    const Vector3d helper = std::fabs(normal.x) < 0.5 ? Vector3d{1, 0, 0} : Vector3d{0, 1, 0};
    const Vector3d u = normal.Cross(helper) * (1 / std::sqrt(normal.Cross(helper).Dot(normal.Cross(helper))));
    const Vector3d v = normal.Cross(u);
    std::vector<std::pair<double, double>> section;
    auto addPoint = [&](const Vector3d& p) { section.emplace_back((p - center).Dot(u), (p - center).Dot(v)); };
    for (int corner = 0; corner < 8; ++corner) {
        if (heights[corner] == 0) addPoint(corners[corner]);
        for (int axis = 0; axis < 3; ++axis) {
            const int other = corner | (1 << axis);
            if (other == corner || (heights[corner] < 0) == (heights[other] < 0) || heights[other] == 0) continue;
            const double s = heights[corner] / (heights[corner] - heights[other]);
            addPoint(corners[corner] + (corners[other] - corners[corner]) * s);
        }
    }
    if (section.empty()) return false;

    // The convex hull, counter-clockwise (monotone chain).
    std::sort(section.begin(), section.end());
    auto turn = [](const std::pair<double, double>& o, const std::pair<double, double>& a,
                   const std::pair<double, double>& b) {
        return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    std::vector<std::pair<double, double>> hull(2 * section.size());
    size_t size = 0;
    for (size_t pass = 0; pass < 2; ++pass) {
        const size_t floor = size;
        for (size_t i = 0; i < section.size(); ++i) {
            const auto& p = pass == 0 ? section[i] : section[section.size() - 1 - i];
            while (size >= floor + 2 && turn(hull[size - 2], hull[size - 1], p) <= 0) --size;
            hull[size++] = p;
        }
        --size;
    }
    hull.resize(std::max<size_t>(size, 1));

    const double limit = radius * radius;
    bool inside = hull.size() >= 3;
    for (size_t i = 0; i < hull.size(); ++i) {
        const auto& a = hull[i];
        const auto& b = hull[(i + 1) % hull.size()];
        if (turn(a, b, {0.0, 0.0}) < 0) inside = false;
        // The squared distance from the centre to side a-b.
        const double dx = b.first - a.first;
        const double dy = b.second - a.second;
        const double length = dx * dx + dy * dy;
        const double s = length > 0 ? std::clamp(-(a.first * dx + a.second * dy) / length, 0.0, 1.0) : 0.0;
        const double px = a.first + dx * s;
        const double py = a.second + dy * s;
        if (px * px + py * py <= limit) return true;
    }
    return inside;
}

}  // namespace

bool iKDTree::IsInside(const Vector& position, float userValue) {
    Ray ray;
    ray.Set(position, {0.0f, 0.0f, 1.0f}, 0.0f, 0.0f, 0.0, 1e18);
    int32_t kind = 0;
    return RayCastNode(&root, ray, nullptr, userValue, &kind) >= 0 && kind == 2;
}

int32_t iKDTree::RayCastNode(const Node* node, Ray& ray, TraverseControl* control, float userValue, int32_t* kind) {
    if (!finiteRay(ray)) return -1;
    for (;;) {
        double near;
        double far;
        if (!slabTest(node->box, ray, near, far)) return -1;
        if (node->IsLeaf()) return RayCastLeaf(node, ray, control, userValue, kind);
        if (inPlane(node, ray)) {
            // Both children hold the whole range: the right one's hit is the nearer when it finds one.
            const int32_t leftHit = RayCastNode(node->Child(0), ray, control, userValue, kind);
            const int32_t rightHit = RayCastNode(node->Child(1), ray, control, userValue, kind);
            return rightHit >= 0 ? rightHit : leftHit;
        }
        const bool entryRight = rightAt(node, ray, ray.tmin);
        const Node* nearChild = node->Child(entryRight ? 1 : 0);
        if (rightAt(node, ray, ray.tmax) == entryRight) {
            node = nearChild;
            continue;
        }
        double crossing = crossingOf(node, ray);
        // A ray running along an oblique plane has no crossing: the near side takes the whole range.
        if (std::isnan(crossing)) crossing = ray.tmax;
        const double tmax = ray.tmax;
        ray.tmax = std::min(crossing, tmax);
        const int32_t hit = RayCastNode(nearChild, ray, control, userValue, kind);
        if (hit >= 0) return hit;
        ray.tmax = tmax;
        const double tmin = ray.tmin;
        ray.tmin = std::max(crossing, tmin);
        const int32_t farHit = RayCastNode(node->Child(entryRight ? 0 : 1), ray, control, userValue, kind);
        ray.tmin = tmin;
        return farHit;
    }
}

int32_t iKDTree::RayCastLeaf(const Node* leaf, Ray& ray, TraverseControl* control, float userValue, int32_t* kind) {
    if (control) control->Begin();
    int32_t nearest = -1;
    for (int32_t i = 0; i < leaf->count; ++i) {
        const int32_t element = leaf->Indices()[i];
        if (control && control->Skip(element)) continue;
        const double tmax = ray.tmax;
        const int32_t hit = Intersect(element, ray, userValue);
        if (hit == 0) continue;
        if (control && control->Report(element, static_cast<float>(ray.tmax), static_cast<float>(hit)) != 0) {
            ray.tmax = tmax;
            continue;
        }
        nearest = element;
        if (kind) *kind = hit;
    }
    return nearest;
}

struct iKDTree::NearestSearch {
    Vector position;
    NearestEntry* results;
    int32_t wanted;
    float limit;  // squared distance an element must not exceed
    TraverseControl* control;
    int32_t found = 0;
    int32_t worst = -1;
};

int32_t iKDTree::FindNearest(const Vector& position, NearestEntry* results, int32_t k, float radius,
                             TraverseControl* control) {
    if (k <= 0) return 0;
    NearestSearch search{position, results, k, radius * radius, control};
    SearchNearest(&root, search);
    return search.found;
}

void iKDTree::SearchNearest(const Node* node, NearestSearch& search) {
    if (!node->IsLeaf()) {
        const Node* children[2] = {node->Child(0), node->Child(1)};
        const float distances[2] = {DistanceToBox(children[0]->box, search.position),
                                    DistanceToBox(children[1]->box, search.position)};
        if (distances[0] > search.limit && distances[1] > search.limit) return;
        const int first = distances[1] < distances[0] ? 1 : 0;
        SearchNearest(children[first], search);
        if (distances[1 - first] <= search.limit) SearchNearest(children[1 - first], search);
        return;
    }
    NearestEntry* results = search.results;
    for (int32_t i = 0; i < node->count; ++i) {
        const int32_t element = node->Indices()[i];
        if (search.control && search.control->Skip(element)) continue;
        Vector point;
        GetPoint(point, element);
        const float d2 = distanceSquared(point, search.position);
        if (!(d2 <= search.limit)) continue;
        if (search.found < search.wanted) {
            results[search.found] = {element, d2};
            if (search.worst < 0 || d2 > results[search.worst].distanceSquared) search.worst = search.found;
            if (++search.found == search.wanted) search.limit = results[search.worst].distanceSquared;
            continue;
        }
        results[search.worst] = {element, d2};
        search.worst = 0;
        for (int32_t j = 1; j < search.found; ++j) {
            if (results[j].distanceSquared > results[search.worst].distanceSquared) search.worst = j;
        }
        search.limit = results[search.worst].distanceSquared;
    }
}

void iKDTree::CollectSphere(const Vector& center, float radius, iArray<int>& out) {
    out.SetCount(0);
    CollectSphere::CB control(&out);
    CollectSphereNode(&root, center, radius, control);
}

int32_t iKDTree::CollectSphereNode(const Node* node, const Vector& center, float radius, TraverseControl& control) {
    for (int axis = 0; axis < 3; ++axis) {
        const float c = component(center, axis);
        if (component(node->box.min, axis) > c + radius || c - radius > component(node->box.max, axis)) return 0;
    }
    if (node->IsLeaf()) {
        control.Begin();
        const float limit = radius * radius;
        for (int32_t i = 0; i < node->count; ++i) {
            const int32_t element = node->Indices()[i];
            if (control.Skip(element)) continue;
            Vector point;
            GetPoint(point, element);
            const float d2 = distanceSquared(point, center);
            if (d2 < limit && control.Report(element, d2, 0.0f) != 0) return 1;
        }
        return 0;
    }
    const Node* left = node->Child(0);
    const Node* right = node->Child(1);
    // An oblique plane cannot prune by a coordinate: both sides are searched.
    if (node->axis == 3) {
        return CollectSphereNode(left, center, radius, control) || CollectSphereNode(right, center, radius, control)
                   ? 1
                   : 0;
    }
    const float c = component(center, node->axis);
    if (c > node->split) {
        if (CollectSphereNode(right, center, radius, control)) return 1;
        // A point on the split may lie inside though c - radius rounds onto the split: only a
        // split below it rules the left side out, as the leaf test would.
        return node->split >= c - radius ? CollectSphereNode(left, center, radius, control) : 0;
    }
    if (CollectSphereNode(left, center, radius, control)) return 1;
    return node->split <= c + radius ? CollectSphereNode(right, center, radius, control) : 0;
}

int32_t iKDTree::ConeNearest(const Node* node, Ray& cone, TraverseControl* control) {
    if (!ConeOverlapsBox(node->box, cone)) return -1;
    if (node->IsLeaf()) {
        if (control) control->Begin();
        const Vector3d origin = originOf(cone);
        const Vector3d direction = movingDirectionOf(cone);
        const double inverse = inverseLengthSquaredOf(direction);
        int32_t nearest = -1;
        for (int32_t i = 0; i < node->count; ++i) {
            const int32_t element = node->Indices()[i];
            if (control && control->Skip(element)) continue;
            Vector point;
            GetPoint(point, element);
            const Vector3d offset = Widen(point) - origin;
            const double t = offset.Dot(direction) * inverse;
            const Vector3d across = offset - direction * t;
            const double acrossSquared = across.Dot(across);
            const double radius = cone.radius + cone.radiusSlope * t;
            if (acrossSquared > radius * radius) continue;
            const int32_t report =
                control ? control->Report(element, static_cast<float>(t), static_cast<float>(acrossSquared)) : 0;
            if (report == 0 && t > cone.tmin && t <= cone.tmax) {
                nearest = element;
                cone.tmax = t;
            }
        }
        return nearest;
    }
    // An apex on the plane takes its side from the direction, as a ray does.
    const bool originRight = rightAt(node, cone, 0.0);
    const int32_t first = ConeNearest(node->Child(originRight ? 1 : 0), cone, control);
    const int32_t second = ConeNearest(node->Child(originRight ? 0 : 1), cone, control);
    return second >= 0 ? second : first;
}

bool iKDTree::ConeOverlapsBox(const Box& box, const Ray& cone) {
    double near;
    double far;
    if (!finiteRay(cone)) return false;
    if (slabTest(box, cone, near, far)) return true;

    // Components the slab test takes for 0 are 0 in every test here too: the
    // tests must agree on where the cone is, or a box it meets on one's
    // boundary is missed by another's rounding.
    const Vector3d origin = originOf(cone);
    const Vector3d direction = movingDirectionOf(cone);
    // Corners by bits: bit 0 max x, bit 1 max y, bit 2 max z.
    Vector3d offsets[8];
    double ts[8];
    int classes[8];
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3d p = {corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                            corner & 4 ? box.max.z : box.min.z};
        offsets[corner] = p - origin;
        const ConePoint at = onCone(cone, offsets[corner]);
        ts[corner] = at.t;
        classes[corner] = at.t > cone.tmax ? 1 : at.t <= cone.tmin ? -1 : 0;
        if (classes[corner] == 0 && at.inside) return true;
    }

    const double inverse = inverseLengthSquaredOf(direction);
    for (int axis = 0; axis < 3; ++axis) {
        for (int corner = 0; corner < 8; ++corner) {
            if (corner & (1 << axis)) continue;
            const int other = corner | (1 << axis);
            if (classes[corner] == classes[other] && classes[corner] != 0) continue;
            // The edge is W + s·E for s in [0, 1]; where its distance from the
            // axis equals the cone's radius, f(s) = A s² + B s + C is 0.
            const Vector3d& w = offsets[corner];
            const Vector3d e = offsets[other] - w;
            const double wd = w.Dot(direction);
            const double ed = e.Dot(direction);
            const double t0 = wd * inverse;
            const double te = ed * inverse;
            const double r0 = cone.radius + cone.radiusSlope * t0;
            const double growth = cone.radiusSlope * te;
            const double a = e.Dot(e) - ed * ed * inverse - growth * growth;
            const double b = 2 * (w.Dot(e) - wd * ed * inverse - growth * r0);
            const double c = w.Dot(w) - wd * wd * inverse - r0 * r0;
            // A coefficient counts as 0 when negligible beside the terms it is
            // made of, which grow with the square of the box's size.
            const double aSize = e.Dot(e) + growth * growth;
            const double bSize =
                2 * (std::sqrt(w.Dot(w) * e.Dot(e)) + std::fabs(wd * ed * inverse) + std::fabs(growth * r0));
            double roots[2];
            int rootCount = 0;
            if (std::fabs(a) <= kNegligible * aSize) {
                if (std::fabs(b) > kNegligible * bSize) roots[rootCount++] = -c / b;
            } else {
                const double discriminant = b * b - 4 * a * c;
                if (discriminant >= 0) {
                    // The form that subtracts no two numbers of equal sign.
                    const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
                    roots[rootCount++] = q / a;
                    if (q != 0) roots[rootCount++] = c / q;
                }
            }
            for (int i = 0; i < rootCount; ++i) {
                const double s = roots[i];
                const double t = ts[corner] + s * (ts[other] - ts[corner]);
                if (s > 0 && s < 1 && cone.tmin <= t && t <= cone.tmax) return true;
            }
        }
    }
    // The cone can still enter the box through a face alone: then one of its end caps meets the box.
    const double axisLength = std::sqrt(direction.Dot(direction));
    // A cone that moves nowhere holds, at t = 0, what lies within its radius of the apex.
    if (axisLength == 0) {
        if (!(cone.tmin < 0 && 0 <= cone.tmax)) return false;
        const Vector3d nearest = {std::clamp(origin.x, double{box.min.x}, double{box.max.x}),
                                  std::clamp(origin.y, double{box.min.y}, double{box.max.y}),
                                  std::clamp(origin.z, double{box.min.z}, double{box.max.z})};
        const Vector3d away = nearest - origin;
        return away.Dot(away) <= double{cone.radius} * cone.radius;
    }
    for (const double t : {cone.tmin, cone.tmax}) {
        if (capMeetsBox(box, origin + direction * t, direction * (1 / axisLength),
                        std::fabs(cone.radius + cone.radiusSlope * t))) {
            return true;
        }
    }
    return false;
}

int32_t iKDTree::IntersectBox(const Box& box, Ray& ray, bool testOnly) {
    double near;
    double far;
    if (!finiteRay(ray)) return 0;
    if (testOnly) return slabTest(box, ray, near, far) ? 1 : 0;
    // The box's own stretch from tmin on: a ray that starts inside leaves at the
    // box's face, not where the range it was given ends (a ray cast narrows it
    // to the node it searches). A hit beyond tmax is not the nearest, and a ray
    // that leaves at tmin only touches the box, as for the other elements.
    if (!slabTest(box, ray, ray.tmin, std::numeric_limits<double>::infinity(), near, far)) return 0;
    const bool enters = ray.tmin < near;
    const double t = enters ? near : far;
    if (!(t <= ray.tmax) || !(t > ray.tmin)) return 0;
    ray.tmax = t;
    return enters ? 1 : 2;
}

int32_t iKDTree::IntersectTriangle(const float vertices[9], Ray& ray, Vector* barycentric) {
    if (!finiteRay(ray)) return 0;
    const Vector3d p0 = {vertices[0], vertices[1], vertices[2]};
    const Vector3d edge1 = Vector3d{vertices[3], vertices[4], vertices[5]} - p0;
    const Vector3d edge2 = Vector3d{vertices[6], vertices[7], vertices[8]} - p0;
    const Vector3d normal = edge1.Cross(edge2);
    // As where the ray cast descends the tree: a component that counts as 0 moves the ray nowhere.
    const Vector3d direction = movingDirectionOf(ray);
    const double facing = direction.Dot(normal);
    if (facing == 0) return 0;
    const Vector3d offset = originOf(ray) - p0;
    const double t = -offset.Dot(normal) / facing;
    if (t <= ray.tmin || t >= ray.tmax) return 0;

    // Solves Q = u·edge1 + v·edge2 in the two coordinates across the normal's
    // largest component, where the projected triangle keeps most of its area.
    const Vector3d q = offset + direction * t;
    const double nx = std::fabs(normal.x);
    const double ny = std::fabs(normal.y);
    const double nz = std::fabs(normal.z);
    const int dropped = nz >= nx && nz >= ny ? 2 : ny >= nx ? 1 : 0;
    const int i = dropped == 0 ? 1 : 0;
    const int j = dropped == 2 ? 1 : 2;
    const double determinant = edge1[i] * edge2[j] - edge1[j] * edge2[i];
    const double u = (q[i] * edge2[j] - q[j] * edge2[i]) / determinant;
    const double v = (edge1[i] * q[j] - edge1[j] * q[i]) / determinant;
    if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1 && u + v <= 1)) return 0;

    if (barycentric) {
        *barycentric = {static_cast<float>(1 - u - v), static_cast<float>(u), static_cast<float>(v)};
    }
    ray.tmax = t;
    return facing > 0 ? 2 : 1;
}

int32_t iKDTree::IntersectSphere(const Vector& center, float radiusSquared, Ray& ray) {
    if (!finiteRay(ray)) return 0;
    const Vector3d offset = originOf(ray) - Widen(center);
    const Vector3d direction = movingDirectionOf(ray);
    const double b = direction.Dot(offset);
    const double a = direction.Dot(direction);
    if (a == 0) return 0;
    const double discriminant = b * b - (offset.Dot(offset) - radiusSquared) * a;
    // Written so that a NaN (from a NaN or infinite ray or sphere) is no hit.
    if (!(discriminant >= 0)) return 0;
    const double root = std::sqrt(discriminant);
    const double entry = -(b + root) / a;
    if (!(entry < ray.tmax)) return 0;
    if (entry > ray.tmin) {
        ray.tmax = entry;
        return 1;
    }
    const double exit = (root - b) / a;
    if (!(exit > ray.tmin && exit < ray.tmax)) return 0;
    ray.tmax = exit;
    return 2;
}

float iKDTree::DistanceToBox(const Box& box, const Vector& position) {
    int index = 0;
    int scale = 1;
    for (int axis = 0; axis < 3; ++axis, scale *= 3) {
        const float p = component(position, axis);
        const int region = p < component(box.min, axis) ? 0 : p < component(box.max, axis) ? 1 : 2;
        index += region * scale;
    }
    if (index == 13) return 0.0f;  // inside on every axis
    const RegionEntry& entry = kRegionTable[static_cast<size_t>(index)];
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float face = entry.maxFaces & (1 << axis) ? component(box.max, axis) : component(box.min, axis);
        // The weight goes on before squaring, so that a huge face of an axis that does not count stays 0.
        const float d = entry.weight[axis] * (component(position, axis) - face);
        sum += d * d;
    }
    return sum;
}

float iKDTree::FarthestCornerDistance(const Box& box, const Vector& position) {
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float low = component(box.min, axis);
        const float high = component(box.max, axis);
        const float p = component(position, axis);
        const float d = p - (p < (low + high) / 2 ? high : low);
        sum += d * d;
    }
    return sum;
}
