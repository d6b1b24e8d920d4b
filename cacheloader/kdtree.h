#pragma once

#include <cstdint>

#include "cacheloader/geometry.h"
#include "cacheloader/iarray.h"
#include "utility/critical_section.h"
#include "utility/event.h"
#include "utility/thread_pool.h"

// The timing source of the tree's callers: a monotonic clock in nanoseconds,
// stored into slot, which is returned.
int64_t& ReadPerformanceCounter(int64_t& slot);

// Spatial index over 3-D elements (points, axis-aligned boxes or oriented
// boxes) that a derived class hands over through the virtual operations. A
// build divides the root recursively, with jobs on the library's tree pool
// when asked; a point tree also takes points one at a time.
//
// The tree keeps only element indices (0 .. n-1); it asks the derived class
// again for geometry while it answers queries. Queries may run on several
// threads at once; Build, Clear, InitForInsert, Insert and OwnLeafArrays may
// not run beside anything else on the same tree.
class iKDTree {
public:
    enum Flag : uint8_t { kOriented = 1, kPoints = 2, kBuilt = 4 };

    // Below this many elements (boxes: above 15) a node stays a leaf.
    static constexpr int32_t kMinBoxSplit = 16;
    static constexpr int32_t kMinPointSplit = 32;
    static constexpr int32_t kProgressTotal = 65536;
    static constexpr int32_t kProgressDepth = 8;
    static constexpr int32_t kBlockNodes = 1024;
    // The parallel depth never exceeds this (at most 126 jobs in one build), so
    // a huge thread count starts no flood of threads and every machine
    // divides alike.
    static constexpr int32_t kMaxParallelDepth = 5;

    // Half axes a0, a1, a2 and centre c; the corners are c ± a0 ± a1 ± a2.
    struct OrientedBox {
        KUtils::Vector axes[3];
        KUtils::Vector center;
    };

    struct Node {
        Node() { box.SetEmpty(); }
        ~Node() { ReleaseIndices(); }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        bool IsLeaf() const { return axis < 0; }
        int32_t* Indices() const { return static_cast<int32_t*>(items); }
        // Child 0 (left) or 1 (right / in front of an oblique plane).
        Node* Child(int side) const;
        // Frees the index array when this is a leaf that owns it.
        void ReleaseIndices();

        float split = 0.0f;
        int32_t count = 0;
        // A leaf's int32 element indices, or an inner node's pair of children
        // (narrow, or wide when wideChildren is set).
        void* items = nullptr;
        Box box;
        int8_t axis = -1;  // -1 leaf; 0, 1, 2 axis split; 3 oblique plane
        int8_t wideChildren = 0;
        int8_t ownsItems = 1;
        // Room in an owned index array, so that Insert knows when to grow it.
        int32_t capacity = 0;
    };

    struct WideNode : Node {
        KUtils::Vector planePoint{0.0f, 0.0f, 0.0f};
        KUtils::Vector planeNormal{0.0f, 0.0f, 0.0f};  // unit length
    };

    // Hands out adjacent pairs of constructed nodes from blocks of 1024;
    // several divisions may take pairs at once.
    template <typename NodeType>
    class NodePool {
    public:
        NodePool() { lock.init(); }
        ~NodePool() {
            Clear();
            lock.destroy();
        }
        NodePool(const NodePool&) = delete;
        NodePool& operator=(const NodePool&) = delete;

        NodeType* TakePair();
        // Destroys every node, owned leaf arrays included, and every block.
        void Clear();
        int32_t BlockCount() const { return blocks.Count(); }

    private:
        KUtils::CriticalSection lock;
        iArray<NodeType*> blocks;
        int32_t used = 0;
        NodeType* current = nullptr;
    };

    // Positions along the ray are origin + direction·t, t in [tmin, tmax].
    struct Ray {
        // Reciprocals are exact divisions clamped to ±kMaxReciprocal, so that
        // every processor gives the same answers; sign is 1 where a component's
        // sign bit is set (-0 included).
        void Set(const KUtils::Vector& from, const KUtils::Vector& towards, float startRadius, float slope,
                 double start, double end);

        static constexpr float kMaxReciprocal = 1e18f;

        double origin[3];
        float direction[3];
        float reciprocal[3];
        int32_t sign[3];
        double tmin;
        double tmax;
        float radius;       // the cone query's radius at t = 0
        float radiusSlope;  // and its growth per unit of t
        float inverseLengthSquared;
    };

    // Divides one child of a node on a pool thread; a pair lives in the
    // stack frame of the division that started it.
    class MTDivide final : public KUtils::ThreadProcedure {
    public:
        MTDivide(iKDTree* owner, Node* target, int32_t targetDepth) : node(target), tree(owner), depth(targetDepth) {}
        MTDivide(const MTDivide&) = delete;
        MTDivide& operator=(const MTDivide&) = delete;

        void run(void* data) override;

        Node* node;
        iKDTree* tree;
        int32_t depth;
        int32_t running = 1;
        KUtils::Event finished{true};
    };

    // What a query's caller may pass to filter and watch the elements; it is
    // called on the querying thread.
    class TraverseControl {
    public:
        // A leaf is entered.
        virtual void Begin() {}
        // Nonzero leaves the element out.
        virtual int32_t Skip(int32_t) { return 0; }
        // An element the query found: the ray cast passes tmax and the hit
        // kind, the sphere query the squared distance (detail 0), the cone
        // query t and the squared distance from the axis. The meaning of the
        // result is the query's.
        virtual int32_t Report(int32_t element, float value, float detail) = 0;

    protected:
        ~TraverseControl() = default;
    };

    struct CollectSphere {
        // Appends every reported element to out.
        class CB final : public TraverseControl {
        public:
            explicit CB(iArray<int>* out) : found(out) {}
            int32_t Report(int32_t element, float, float) override {
                found->Append(element);
                return 0;
            }

            iArray<int>* found;
        };
    };

    struct NearestEntry {
        int32_t element;
        float distanceSquared;
    };

    iKDTree();
    virtual ~iKDTree();
    iKDTree(const iKDTree&) = delete;
    iKDTree& operator=(const iKDTree&) = delete;

    // The element operations; a derived class overrides those of its mode.
    virtual void GetBox(int32_t element, Box& out);
    virtual void GetPoint(KUtils::Vector& out, int32_t element);
    virtual void GetOrientedBox(int32_t element, OrientedBox& out);
    // 0 no hit; 1 the ray enters the element; 2 it leaves it (or starts
    // inside). A hit sets ray.tmax to its distance.
    virtual int32_t Intersect(int32_t element, Ray& ray, float userValue);
    // Called with the progress total (up to 65536) during a build; nonzero
    // stops it.
    virtual int32_t Progress(int32_t total);

    // Builds over elements 0 .. n-1; oriented wins over points when both are given.
    void Build(int32_t n, bool oriented, bool multithreaded, bool points);
    void Clear();
    // An empty built tree (one leaf) that takes points through Insert.
    void InitForInsert(bool points);
    // Adds a point element below node (the root for a new point) of a point
    // tree. A point exactly on an axis split goes right here, where FindLeaf
    // looks left. A point that joins two or more in a leaf too small to split
    // is kept there and counted in coincidentCount.
    void Insert(Node* node, int32_t element);
    // Gives every leaf below node an index array of its own, so that a point
    // build takes Insert afterwards.
    void OwnLeafArrays(Node* node);
    // The leaf whose cell holds position; a position on an axis split goes left.
    const Node* FindLeaf(const KUtils::Vector& position) const;

    // Queries of a built tree. They take no lock and may run on several
    // threads at once while nothing changes the tree.

    // Whether position lies inside a closed surface of outward-facing
    // elements: the first hit along +z leaves an element (kind 2).
    bool IsInside(const KUtils::Vector& position, float userValue);
    // The element of the nearest hit accepted below node (-1 for none); ray.tmax
    // ends at its distance and kind, when given, receives its hit kind. A
    // control's Report rejects a hit with a nonzero result.
    int32_t RayCastNode(const Node* node, Ray& ray, TraverseControl* control, float userValue, int32_t* kind);
    // Up to k point elements nearest to position within radius, unsorted;
    // returns how many results were filled.
    int32_t FindNearest(const KUtils::Vector& position, NearestEntry* results, int32_t k, float radius,
                        TraverseControl* control);
    // The point elements strictly inside the sphere. On a box tree an element
    // held by several leaves is listed once for each of them.
    void CollectSphere(const KUtils::Vector& center, float radius, iArray<int>& out);
    // Reports the point elements inside the sphere below node; nonzero when a
    // Report stopped the query with a nonzero result.
    int32_t CollectSphereNode(const Node* node, const KUtils::Vector& center, float radius, TraverseControl& control);
    // The point element inside the cone (ray with radius and radius slope)
    // with the smallest t in (tmin, tmax], -1 for none; tmax ends at its t. A
    // control's Report rejects an element with a nonzero result.
    int32_t ConeNearest(const Node* node, Ray& cone, TraverseControl* control);

    // Element tests for a derived class's Intersect and the queries' pruning.
    // A hit (1 entering, 2 leaving or starting inside) sets ray.tmax.
    static bool ConeOverlapsBox(const Box& box, const Ray& cone);
    static int32_t IntersectBox(const Box& box, Ray& ray, bool testOnly);
    // vertices: three corners, x y z each. A hit writes the barycentric
    // weights of the three corners to barycentric when given; it is 2 when the
    // ray runs along the normal (P1 - P0) × (P2 - P0), else 1.
    static int32_t IntersectTriangle(const float vertices[9], Ray& ray, KUtils::Vector* barycentric);
    static int32_t IntersectSphere(const KUtils::Vector& center, float radiusSquared, Ray& ray);
    // The squared distance from position to the box; 0 inside, where a
    // position on a max face counts as outside.
    static float DistanceToBox(const Box& box, const KUtils::Vector& position);
    static float FarthestCornerDistance(const Box& box, const KUtils::Vector& position);

    // The job depth for a number of workers: -1 for one, 0 for 2-3, 1 for
    // 4-7, ..., never above kMaxParallelDepth.
    static int32_t ParallelDepth(int32_t threadCount);
    // Whether a candidate plane that puts left and right of count elements
    // on its two sides (those on both counted twice) is good enough.
    static bool AcceptsSplit(int32_t count, int32_t left, int32_t right);
    // Adds v, or -v, to accumulator i so that its component i comes out positive.
    static void AccumulateAligned(double accumulators[3][3], const double v[3]);
    // The index of the longest of three vectors; the first of equal lengths.
    static int LongestOfThree(const double vectors[3][3]);
    // The axis of v's smallest absolute component: z when |x| and |y| both
    // exceed |z|, else y when |y| < |x|, else x.
    static int SmallestAxis(const double v[3]);
    // The split coordinate stored for a mean: the largest float below it, so
    // that FindLeaf sends every position below the mean left and every other
    // one right.
    static float SplitBelow(double mean);
    // Whether a box is too small, against its distance from the origin, for its points to be told apart.
    static bool IsDegenerate(const Box& box);

    // The library's pool for the tree's jobs; null while the library is not loaded.
    static KUtils::ThreadManager* JobManager();
    // Creates a pool into manager when it is null.
    static void CreateThreadManager(KUtils::ThreadManager*& manager);
    // Deletes the pool manager holds; manager is null afterwards.
    static void DeleteThreadManager(KUtils::ThreadManager*& manager);

    uint8_t flags = 0;
    WideNode root;
    KUtils::CriticalSection progressLock;
    NodePool<Node> narrowPool;
    NodePool<WideNode> widePool;
    int32_t abort = 0;  // read and written through atomic builtins only
    int32_t* sharedIndices = nullptr;
    int32_t coincidentFlag = 0;
    int32_t coincidentCount = 0;
    int32_t progressTotal = 0;
    int32_t parallelDepth = -1;
    const void* elementData = nullptr;

private:
    enum class Outcome { Aborted, Leaf, Split };

    bool Aborted() const;
    void SetAbort();
    void CountCoincident(int32_t points);
    void DivideNode(Node* node, int32_t depth);
    void Divide(Node* node, int32_t depth);
    void DividePoints(Node* node, int32_t depth);
    void DivideBoxes(Node* node, int32_t depth);
    // What every variant does once its split is found (or not).
    void FinishDivision(Node* node, int32_t depth, Outcome outcome);
    Outcome SplitOriented(Node* node);
    Outcome SplitPoints(Node* node);
    Outcome SplitBoxes(Node* node);
    // Clips the node's box to its elements and gives their centres' mean; false when stopped.
    template <typename Element>
    bool MeasureElements(Node* node, const Element* elements, double mean[3]) const;
    // Hands the node's elements to the children whose bits sides(element) sets
    // (bit 0 left, bit 1 right), in arrays of sizes[side] entries.
    template <typename Element, typename Sides>
    void Distribute(Node* node, Node* children[2], const int32_t sizes[2], const Element* elements, Sides sides);
    // Returns nonzero when the build is to stop.
    int32_t AddProgress(int32_t weight);
    void WaitJobs(MTDivide (&jobs)[2], int32_t depth);
    struct NearestSearch;
    void SearchNearest(const Node* node, NearestSearch& search);
    int32_t RayCastLeaf(const Node* leaf, Ray& ray, TraverseControl* control, float userValue, int32_t* kind);
    // Moves a leaf's indices into an owned array of room entries.
    void GrowLeaf(Node* leaf, int32_t room);
    // Splits a leaf that Insert filled at its points' mean, unless every point lies on one side.
    void SplitFullLeaf(Node* leaf);
};

inline iKDTree::Node* iKDTree::Node::Child(int side) const {
    if (wideChildren) return static_cast<WideNode*>(items) + side;
    return static_cast<Node*>(items) + side;
}
