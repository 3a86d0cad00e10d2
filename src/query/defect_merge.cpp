#include "query/defect_merge.h"

#include "query/cell_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

// How the indexed passes stay exact
// ---------------------------------
// A merge pass takes each surviving entry A of a bucket in order and walks
// the later entries B in order; a B that meets A's current geometry changes A
// and leaves the bucket, every other B is passed and never compared with A
// again. Passing a B that cannot meet A changes nothing, so the walk may
// leave out any B for which the test is sure to fail. The grid finds the
// others:
//
// * Overlap. The intersection of A and B has positive width only if
//   fl(xmax - xmin) < wmin, where xmin and wmin belong to the box with the
//   smaller x. Rounding never decreases and wmin is a float, so the exact
//   difference is below wmin too: xmax < xmin + wmin, and xmax is at most
//   that sum rounded to double. A box is listed in the cells of its layer
//   from column(x) to column(x + w), the sum taken in double precision,
//   likewise for rows; A looks at the cells it covers the same way in every
//   layer. Since the cell mapping of a layer never decreases, two boxes that
//   overlap share a cell of B's layer. The same holds for A after it grew,
//   as its cells are computed the same way from its present box.
// * Distance. A and B are near only if fl(|dx|) <= fl(fl(|dx|) + fl(|dy|)) < t,
//   so |dx| < t exactly, as above. With cells wider than 2t by a margin far
//   above the rounding of the cell mapping, the mapped x of A and B (in
//   cells, before rounding down) differ by less than half a cell. B is
//   listed in the cell of its centre; A looks at the cells from the column
//   of its mapped x less a half to that of its mapped x plus a half (2 x 2
//   cells), where every such B lies.
//
// Cells are powers of two, so the mapping of a coordinate x is
// floor(fl(x - origin) * 2^-k): one rounding in the subtraction, none in the
// product. It never decreases in x, and below 2^32 cells from the origin it
// is off by less than 2^-21 of a cell; farther out it clamps.
// * Entries whose geometry is not finite cannot be placed: in the overlap
//   pass they are kept in a loose list that every survivor checks; in the
//   distance pass they are never near anything and are left out. A survivor
//   whose own geometry is not finite walks every later entry, exactly as the
//   pairwise form does.
//
// For one survivor A at position i the walk keeps a list of candidate
// positions. Invariant: every live entry after the walk position whose
// geometry can meet A's present geometry is among the candidates not yet
// taken; they are taken in increasing position, which is the literal walk's
// order. When A grows or moves, the cells it newly reaches are searched for
// entries after the present position only: entries before it were already
// passed, as in the literal walk. Only A changes during its walk; every later
// entry still has the geometry it was listed with.

namespace {

// Buckets of at most this many entries are walked pair by pair: laying out a
// grid costs more than it saves.
constexpr std::size_t kSmallBucket = 32;

// Priority suppressions of at most this many leader and follower pairs are
// compared pair by pair, for the same reason.
constexpr std::size_t kSmallSuppression = kSmallBucket * kSmallBucket;

// A box is listed in at most 3 x 3 cells of its layer (its cells are at least
// twice the box, so 2 x 2 but for rounding); a bucket whose listings could
// overflow the grid's 32-bit positions is walked pair by pair.
constexpr std::size_t kMaxIndexedBucket = CellGrid::kMaxPlacements / 9;

// Boxes whose sides lie within a factor 2^kOctavesPerLayer of each other, on
// each axis, share a layer: a cell then holds a bounded number of boxes that
// do not overlap, and a panel of any mix of sizes needs few layers.
constexpr int kOctavesPerLayer = 3;

// The cells of a layer are 2^kCellOverBox times as large as its largest
// boxes, so that a box mostly lies in one or two cells on each axis.
constexpr int kCellOverBox = 1;

// Cells of a layer are at least 2^-kLayerBits of the extent of its entries,
// and the extent starts a margin of about its own size in, at most
// 2^kMarginBits cells: columns and rows stay below 2^31 (with room for the
// rounding of the distance pass, see above), and geometry beside the extent
// maps to cells of its own rather than to the edge cells, where it would
// meet the entries there. A margin of about the extent's size keeps the
// Z-order keys of a layer close together.
constexpr int kLayerBits = 30;
constexpr int kMarginBits = 29;

// Cell sizes are powers of two between 2^-kMaxExponent and 2^kMaxExponent.
constexpr int kMaxExponent = 1000;

// The grid's extents are estimated from every stride-th entry, about
// kLayoutSample of them: they decide only how fast the walk is, never what it
// finds.
constexpr std::size_t kLayoutSample = 4096;
std::size_t sampleStride(std::size_t entries) { return entries / kLayoutSample + 1; }

// The far end of a box side for the grid, see above.
double farEdge(float x, float width) { return static_cast<double>(x) + static_cast<double>(width); }

bool finite(const cv::Rect2f& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

bool finite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

float midpoint(float a, float b) { return (a + b) * 0.5f; }

// The exponent of a power of two at least length (>= 0), at most twice it.
int exponentFor(double length)
{
    int exponent = 0;
    if (length > 0.0) std::frexp(length, &exponent);
    return std::clamp(exponent, -kMaxExponent, kMaxExponent);
}

// Where the listed geometry of a layer lies: its near and far edges. The layer
// is laid over the range that holds all but the outermost 1/64 of them on
// each side, so that a few far-off entries do not stretch its cells; those
// farther out than the margin fall into the edge cells, as the cell mapping
// clamps. Clamping keeps the
// mapping non-decreasing, and near centres beyond an edge clamp to the same
// or neighbouring cells, so the arguments above still hold.
struct Spread {
    std::vector<double> x0, y0, x1, y1;

    void clear()
    {
        x0.clear();
        y0.clear();
        x1.clear();
        y1.clear();
    }

    void add(double nearX, double nearY, double farX, double farY)
    {
        x0.push_back(nearX);
        y0.push_back(nearY);
        x1.push_back(farX);
        y1.push_back(farY);
    }

    // Adds a layer to grid over the sampled edges, with cells of at least
    // 2^minExponentX x 2^minExponentY; reorders the edges.
    std::uint32_t addLayer(CellGrid& grid, int minExponentX, int minExponentY)
    {
        const std::size_t n = x0.size();
        if (n == 0) return grid.addLayer(0.0, 0.0, minExponentX, minExponentY);
        const std::size_t cut = n / 64;
        const auto at = [](std::vector<double>& values, std::size_t k) {
            std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
            return values[k];
        };
        const double minX = at(x0, cut);
        const double minY = at(y0, cut);
        const double maxX = std::max(minX, at(x1, n - 1 - cut));
        const double maxY = std::max(minY, at(y1, n - 1 - cut));
        const int exponentX = std::max(minExponentX, exponentFor(maxX - minX) - kLayerBits);
        const int exponentY = std::max(minExponentY, exponentFor(maxY - minY) - kLayerBits);
        // A margin of about the extent's own size, a power of two of cells,
        // at most 2^kMarginBits.
        const auto margin = [](double extent, int exponent) {
            return std::min(kMarginBits, exponentFor(std::ldexp(extent, -exponent) + 1.0)) + exponent;
        };
        return grid.addLayer(minX - std::ldexp(1.0, margin(maxX - minX, exponentX)),
                             minY - std::ldexp(1.0, margin(maxY - minY, exponentY)), exponentX, exponentY);
    }
};

// The index of one pass: the grid, and the entries that no cell can hold.
struct MergeIndex {
    CellGrid grid;
    std::vector<std::uint32_t> loose;  // entries checked by every survivor, in order
    Spread spread;
    std::vector<std::uint32_t> layerOf;  // per entry
    std::vector<std::uint32_t> order;    // entries by layer
    std::vector<std::pair<int, int>> exponents;  // per entry: of its width and height
    std::vector<int> axisX, axisY;                // the exponents in use on each axis
    std::vector<std::pair<int, int>> classes;    // the cell exponents of each layer
};

// A rule of a merge pass works on the Shape of an entry (its box or its
// centre), copied into one compact array before the walk, so that testing a
// candidate reads a few bytes in sequence instead of a whole record. The
// copies equal the records' fields bit for bit: only the survivor changes
// during its walk, and its shape is taken anew from its record after every
// merge.

// The overlap merge: A's rect grows by every later rect that overlaps it.
struct OverlapRule {
    using Shape = cv::Rect2f;

    static Shape shapeOf(const PCBDefectBase& d) { return d.rect; }

    // Boxes that overlap nothing: empty ones (OpenCV's empty(), so a NaN
    // side is not empty).
    static bool idle(const Shape& a) { return a.empty(); }

    // A survivor whose box is not finite is compared with every later entry.
    static bool bounded(const Shape& a) { return finite(a); }

    static CellRange reach(const Shape& r, const CellGrid& grid, std::uint32_t layer)
    {
        return grid.cellsOf(layer, r.x, r.y, farEdge(r.x, r.width), farEdge(r.y, r.height));
    }

    // Lists every finite box in the layer of its size class; boxes that are
    // not finite go to the loose list.
    void index(const std::vector<Shape>& boxes, MergeIndex& x) const
    {
        const std::size_t n = boxes.size();
        constexpr std::uint32_t kUnlisted = 0xFFFFFFFFu;
        x.grid.clear();
        x.loose.clear();
        x.classes.clear();
        x.layerOf.assign(n, kUnlisted);
        // Each axis' exponents, grouped into runs of at most kOctavesPerLayer
        // octaves from the smallest up; a box's layer has the cells of the
        // largest exponent of its runs.
        x.exponents.assign(n, {0, 0});
        x.axisX.clear();
        x.axisY.clear();
        for (std::size_t k = 0; k < n; ++k) {
            const Shape& r = boxes[k];
            if (idle(r)) continue;
            if (!finite(r)) {
                x.loose.push_back(static_cast<std::uint32_t>(k));
                continue;
            }
            x.exponents[k] = {exponentFor(farEdge(r.x, r.width) - r.x), exponentFor(farEdge(r.y, r.height) - r.y)};
            x.axisX.push_back(x.exponents[k].first);
            x.axisY.push_back(x.exponents[k].second);
        }
        const auto group = [](std::vector<int>& values) {
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
            std::vector<int> tops(values.size());
            for (std::size_t first = 0; first < values.size();) {
                std::size_t last = first;
                while (last + 1 < values.size() && values[last + 1] < values[first] + kOctavesPerLayer) ++last;
                for (std::size_t k = first; k <= last; ++k) tops[k] = values[last] + kCellOverBox;
                first = last + 1;
            }
            return tops;
        };
        const std::vector<int> topsX = group(x.axisX);
        const std::vector<int> topsY = group(x.axisY);
        const auto top = [](const std::vector<int>& values, const std::vector<int>& tops, int exponent) {
            return tops[static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), exponent) -
                                                 values.begin())];
        };
        // Layers in order of first use; a panel has few of them.
        std::vector<std::uint32_t> sizes(1, 0);
        for (std::size_t k = 0; k < n; ++k) {
            if (idle(boxes[k]) || !finite(boxes[k])) continue;
            const std::pair<int, int> cls{top(x.axisX, topsX, x.exponents[k].first),
                                          top(x.axisY, topsY, x.exponents[k].second)};
            std::size_t layer = 0;
            while (layer < x.classes.size() && x.classes[layer] != cls) ++layer;
            if (layer == x.classes.size()) {
                x.classes.push_back(cls);
                sizes.push_back(0);
            }
            x.layerOf[k] = static_cast<std::uint32_t>(layer);
            ++sizes[layer + 1];
        }
        // The entries grouped by layer, to sample each layer's extent.
        for (std::size_t l = 1; l < sizes.size(); ++l) sizes[l] += sizes[l - 1];
        x.order.resize(sizes.back());
        std::vector<std::uint32_t> fill(sizes.begin(), sizes.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            if (x.layerOf[k] != kUnlisted) x.order[fill[x.layerOf[k]]++] = static_cast<std::uint32_t>(k);
        }
        for (std::size_t l = 0; l < x.classes.size(); ++l) {
            const std::size_t size = sizes[l + 1] - sizes[l];
            x.spread.clear();
            for (std::size_t m = 0; m < size; m += sampleStride(size)) {
                const Shape& r = boxes[x.order[sizes[l] + m]];
                x.spread.add(r.x, r.y, farEdge(r.x, r.width), farEdge(r.y, r.height));
            }
            x.spread.addLayer(x.grid, x.classes[l].first, x.classes[l].second);
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (x.layerOf[k] == kUnlisted) continue;
            x.grid.place(x.layerOf[k], reach(boxes[k], x.grid, x.layerOf[k]), static_cast<std::uint32_t>(k));
        }
        x.grid.finishPlacing();
    }

    static bool meets(const Shape& a, const Shape& b) { return boxesOverlap(a, b); }

    static void absorb(PCBDefectBase& a, const PCBDefectBase& b)
    {
        a.rect |= b.rect;
        if (a.frameId == b.frameId) a.frameRect |= b.frameRect;
    }
};

// The distance merge: A's centre moves to the midpoint with every later
// centre near it. The caller handles thresholds that are not positive and
// finite.
struct NearRule {
    using Shape = cv::Point2f;

    float threshold;

    static Shape shapeOf(const PCBDefectBase& d) { return d.center; }

    // A centre that is not finite is never near anything.
    static bool idle(const Shape& a) { return !finite(a); }
    static bool bounded(const Shape&) { return true; }

    // Cells wider than 2t by a margin far above the rounding of the cell
    // mapping (a few units of 2^-53 of a column number below 2^32), so that
    // near centres lie within half a cell of each other.
    int cellExponent() const { return exponentFor(2.0 * static_cast<double>(threshold) * (1.0 + 0x1p-16)); }

    static CellRange reach(const Shape& a, const CellGrid& grid, std::uint32_t layer)
    {
        return grid.around(layer, a.x, a.y);
    }

    // Lists every finite centre in the cell it lies in, in one layer.
    void index(const std::vector<Shape>& points, MergeIndex& x) const
    {
        x.grid.clear();
        x.loose.clear();
        x.spread.clear();
        for (std::size_t k = 0; k < points.size(); k += sampleStride(points.size())) {
            if (!idle(points[k])) x.spread.add(points[k].x, points[k].y, points[k].x, points[k].y);
        }
        const int exponent = cellExponent();
        const std::uint32_t layer = x.spread.addLayer(x.grid, exponent, exponent);
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (idle(points[k])) continue;
            const std::int32_t cx = x.grid.column(layer, points[k].x);
            const std::int32_t cy = x.grid.row(layer, points[k].y);
            x.grid.place(layer, {cx, cy, cx, cy}, static_cast<std::uint32_t>(k));
        }
        x.grid.finishPlacing();
    }

    bool meets(const Shape& a, const Shape& b) const { return threshold > pointDistance(a, b); }

    static void absorb(PCBDefectBase& a, const PCBDefectBase& b)
    {
        a.center = {midpoint(a.center.x, b.center.x), midpoint(a.center.y, b.center.y)};
        if (a.frameId == b.frameId) {
            a.frameCenter = {midpoint(a.frameCenter.x, b.frameCenter.x), midpoint(a.frameCenter.y, b.frameCenter.y)};
        }
    }
};

// The candidates of one survivor: entries after its walk position that may
// meet it, each queued once, taken in increasing position. Entries come in
// any order; those queued since the last take are sorted and merged in
// before the next one is taken.
class CandidateQueue {
public:
    // A bucket of entries entries, none queued or merged.
    void prepare(std::size_t entries) { queuedBy_.assign(entries, kNobody); }

    void start(std::uint32_t survivor)
    {
        survivor_ = survivor;
        pending_.clear();
        next_ = 0;
        sorted_ = 0;
    }

    void push(std::uint32_t entry)
    {
        if (queuedBy_[entry] == survivor_) return;
        queuedBy_[entry] = survivor_;
        pending_.push_back(entry);
    }

    // An entry merged into a survivor is never queued again. Kept beside
    // the queue marks, so that the grid's test for merged entries and the
    // queue's test for queued ones read the same place.
    void bury(std::uint32_t entry) { queuedBy_[entry] = kMerged; }
    bool buried(std::uint32_t entry) const { return queuedBy_[entry] == kMerged; }

    bool take(std::uint32_t& entry)
    {
        if (sorted_ < pending_.size()) {
            const auto first = pending_.begin();
            std::sort(first + static_cast<std::ptrdiff_t>(sorted_), pending_.end());
            std::inplace_merge(first + static_cast<std::ptrdiff_t>(next_), first + static_cast<std::ptrdiff_t>(sorted_),
                               pending_.end());
            sorted_ = pending_.size();
        }
        if (next_ == pending_.size()) return false;
        entry = pending_[next_++];
        return true;
    }

private:
    static constexpr std::uint32_t kNobody = 0xFFFFFFFFu;
    static constexpr std::uint32_t kMerged = 0xFFFFFFFEu;
    std::vector<std::uint32_t> pending_;
    std::vector<std::uint32_t> queuedBy_;  // per entry: the survivor that queued it last
    std::uint32_t survivor_ = kNobody;
    std::size_t next_ = 0;
    std::size_t sorted_ = 0;
};

// Working memory of the passes, kept across buckets.
struct MergeScratch {
    MergeIndex index;
    CandidateQueue queue;
    std::vector<cv::Rect2f> boxes;     // per entry, in the overlap pass
    std::vector<cv::Point2f> points;   // per entry, in the distance pass; the leaders' in the suppression
    std::vector<std::uint8_t> alive;   // per entry
    std::vector<CellRange> searched;   // per layer: the cells searched for the present survivor

    std::vector<cv::Rect2f>& shapes(const OverlapRule&) { return boxes; }
    std::vector<cv::Point2f>& shapes(const NearRule&) { return points; }
};

// Merges a bucket by rule, in place. pairwise: compare every pair, the way
// the literal passes do, without a grid.
template <class Rule>
void mergeWalk(DefectBucket& bucket, const Rule& rule, MergeScratch& s, bool pairwise)
{
    using Shape = typename Rule::Shape;
    const std::size_t n = bucket.size();
    if (n < 2) return;
    pairwise = pairwise || n <= kSmallBucket || n >= kMaxIndexedBucket;
    s.alive.assign(n, 1);
    std::vector<Shape>& shapes = s.shapes(rule);
    shapes.resize(n);
    for (std::size_t k = 0; k < n; ++k) shapes[k] = Rule::shapeOf(*bucket[k]);

    // Takes B at k into A, whose shape becomes current.
    const auto absorb = [&](PCBDefectBase& a, Shape& current, std::size_t k) {
        Rule::absorb(a, *bucket[k]);
        current = Rule::shapeOf(a);
        s.alive[k] = 0;
        if (!pairwise) s.queue.bury(static_cast<std::uint32_t>(k));
    };
    // Walks the live entries after position from, in order: the literal walk.
    const auto walkAll = [&](PCBDefectBase& a, Shape& current, std::size_t from) {
        for (std::size_t k = from + 1; k < n && !Rule::idle(current); ++k) {
            if (s.alive[k] && rule.meets(current, shapes[k])) absorb(a, current, k);
        }
    };

    CellGrid& grid = s.index.grid;
    if (!pairwise) {
        rule.index(shapes, s.index);
        s.queue.prepare(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!s.alive[i]) continue;
        PCBDefectBase& a = *bucket[i];
        Shape current = shapes[i];
        if (Rule::idle(current)) continue;
        if (pairwise || !Rule::bounded(current)) {
            walkAll(a, current, i);
            continue;
        }
        const auto survivor = static_cast<std::uint32_t>(i);
        std::size_t position = i;  // every entry up to here is decided for A
        // Entries at or before the survivor are never candidates again, and
        // merged ones are gone: both leave the cells and the loose list.
        const auto dead = [&](std::uint32_t e) { return e <= survivor || s.queue.buried(e); };
        const auto enqueue = [&](std::uint32_t e) {
            if (e > position) s.queue.push(e);
        };
        s.queue.start(survivor);
        if (!s.index.loose.empty()) {
            s.index.loose.erase(std::remove_if(s.index.loose.begin(), s.index.loose.end(), dead),
                                s.index.loose.end());
            for (const std::uint32_t e : s.index.loose) enqueue(e);
        }
        // Searches the cells that A's present shape reaches and no earlier
        // shape of it did, in every layer.
        s.searched.assign(grid.layers(), CellRange{});
        const auto search = [&]() {
            for (std::uint32_t layer = 0; layer < grid.layers(); ++layer) {
                CellRange& searched = s.searched[layer];
                const CellRange reach = Rule::reach(current, grid, layer);
                if (searched.contains(reach)) continue;
                const CellRange grown = spanOf(searched, reach);
                grid.sweep(layer, grown, searched, dead, enqueue);
                searched = grown;
            }
        };
        search();
        bool everything = false;
        std::uint32_t j = 0;
        while (s.queue.take(j)) {
            position = j;
            if (!rule.meets(current, shapes[j])) continue;
            absorb(a, current, j);
            if (Rule::idle(current)) break;
            if (!Rule::bounded(current)) {
                everything = true;
                break;
            }
            search();
        }
        if (everything) walkAll(a, current, position);
    }

    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (s.alive[k]) bucket[kept++] = bucket[k];
    }
    bucket.resize(kept);
}

void mergeOverlapping(DefectBucket& bucket, MergeScratch& scratch)
{
    mergeWalk(bucket, OverlapRule{}, scratch, false);
}

void mergeNear(DefectBucket& bucket, float threshold, MergeScratch& scratch)
{
    // Nothing is nearer than 0 or a NaN; an infinite threshold takes every
    // finite distance, which no grid can bound.
    if (!(threshold > 0.0f)) return;
    mergeWalk(bucket, NearRule{threshold}, scratch, std::isinf(threshold));
}

void suppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold,
                        MergeScratch& s)
{
    if (!(threshold > 0.0f)) return;
    // Lists left empty neither suppress nor are suppressed; without them at
    // most one list per type remains, however many the settings hold.
    PriorityList lists = firstOccurrences(priorityList);
    lists.erase(std::remove_if(lists.begin(), lists.end(),
                               [](const std::vector<std::int32_t>& codes) { return codes.empty(); }),
                lists.end());
    // With every type in one list at most, the defects of list p are not
    // touched while list p suppresses, so a later defect goes exactly when
    // some defect of list p is near it, whatever order they are compared in.
    const NearRule rule{threshold};
    std::vector<cv::Point2f>& leaders = s.points;
    CellGrid& grid = s.index.grid;
    for (std::size_t p = 0; p + 1 < lists.size(); ++p) {
        // The finite centres of list p: no other centre is near anything.
        leaders.clear();
        for (const std::int32_t type : lists[p]) {
            for (const PCBDefectBase* d : buckets[static_cast<std::size_t>(type)]) {
                if (!NearRule::idle(d->center)) leaders.push_back(d->center);
            }
        }
        std::size_t followers = 0;
        for (std::size_t q = p + 1; q < lists.size(); ++q) {
            for (const std::int32_t type : lists[q]) followers += buckets[static_cast<std::size_t>(type)].size();
        }
        if (leaders.empty() || followers == 0) continue;

        const bool pairwise = leaders.size() * followers <= kSmallSuppression || std::isinf(threshold) ||
                              leaders.size() >= CellGrid::kMaxPlacements;
        if (!pairwise) rule.index(leaders, s.index);
        const auto nearLeader = [&](const PCBDefectBase* d) {
            const cv::Point2f b = d->center;
            if (pairwise) {
                return std::any_of(leaders.begin(), leaders.end(),
                                   [&](const cv::Point2f& a) { return rule.meets(a, b); });
            }
            if (NearRule::idle(b)) return false;
            bool found = false;
            grid.sweep(0, NearRule::reach(b, grid, 0), CellRange{}, [](std::uint32_t) { return false; },
                       [&](std::uint32_t k) { found = found || rule.meets(leaders[k], b); });
            return found;
        };
        for (std::size_t q = p + 1; q < lists.size(); ++q) {
            for (const std::int32_t type : lists[q]) {
                DefectBucket& bucket = buckets[static_cast<std::size_t>(type)];
                bucket.erase(std::remove_if(bucket.begin(), bucket.end(), nearLeader), bucket.end());
            }
        }
    }
}

}  // namespace

void mergeOverlapping(DefectBucket& bucket)
{
    MergeScratch scratch;
    mergeOverlapping(bucket, scratch);
}

void mergeNear(DefectBucket& bucket, float threshold)
{
    MergeScratch scratch;
    mergeNear(bucket, threshold, scratch);
}

void suppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold)
{
    MergeScratch scratch;
    suppressByPriority(buckets, priorityList, threshold, scratch);
}

PriorityList firstOccurrences(const PriorityList& priorityList)
{
    std::vector<bool> seen(kDefectTypeCount, false);
    PriorityList kept;
    kept.reserve(priorityList.size());
    for (const std::vector<std::int32_t>& codes : priorityList) {
        std::vector<std::int32_t>& out = kept.emplace_back();
        for (const std::int32_t code : codes) {
            if (seen[static_cast<std::size_t>(code)]) continue;
            seen[static_cast<std::size_t>(code)] = true;
            out.push_back(code);
        }
    }
    return kept;
}

bool priorityListValid(const PriorityList& priorityList)
{
    for (const std::vector<std::int32_t>& codes : priorityList) {
        for (const std::int32_t code : codes) {
            if (code < 0 || code >= kDefectTypeCount) return false;
        }
    }
    return true;
}

void mergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings)
{
    const std::int32_t mergeType = settings.mergeType;
    const float threshold = static_cast<float>(settings.mergeDistance);
    MergeScratch scratch;
    for (DefectBucket& bucket : buckets) mergeOverlapping(bucket, scratch);
    if (mergeType != kMergeNear && mergeType != kMergeNearAndPriority) return;
    for (DefectBucket& bucket : buckets) mergeNear(bucket, threshold, scratch);
    if (mergeType != kMergeNearAndPriority) return;
    if (!priorityListValid(settings.priorityList)) {
        Jotrail::put(kQuerierTag, "priorityList error!!");
        return;
    }
    suppressByPriority(buckets, settings.priorityList, threshold, scratch);
}

std::vector<const PCBDefectBase*> numberDefects(const DefectBuckets& buckets)
{
    std::vector<const PCBDefectBase*> defects;
    std::int32_t counter = 1;
    for (const DefectBucket& bucket : buckets) {
        for (PCBDefectBase* defect : bucket) {
            defect->id = counter++;
            defects.push_back(defect);
        }
    }
    return defects;
}

void orderByArea(std::vector<const PCBDefectBase*>& defects)
{
    // The areas are taken once into a compact array and sorted there with
    // the positions, so that the sort does not reach into the records. A NaN
    // area sorts after every number, which keeps the comparison a strict
    // weak ordering; the stable sort keeps the type order among equal areas,
    // so the answer does not depend on the sort's inner order.
    struct Keyed {
        float area;
        std::size_t position;
    };
    std::vector<Keyed> keyed(defects.size());
    for (std::size_t k = 0; k < defects.size(); ++k) keyed[k] = {defects[k]->rect.width * defects[k]->rect.height, k};
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (std::isnan(a.area)) return false;
        return std::isnan(b.area) || a.area > b.area;
    });
    std::vector<const PCBDefectBase*> ordered(defects.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) ordered[k] = defects[keyed[k].position];
    defects.swap(ordered);
}

}  // namespace corvane
