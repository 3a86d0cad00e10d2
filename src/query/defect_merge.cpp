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
//   that sum rounded to double. A box is listed in the cells from column(x)
//   to column(x + w), the sum taken in double precision, likewise for rows;
//   since the cell mapping never decreases, two boxes that overlap share a
//   cell. The same holds for A after it grew, as its cells are computed the
//   same way from its present box.
// * Distance. A and B are near only if fl(|dx|) <= fl(fl(|dx|) + fl(|dy|)) < t,
//   so |dx| < t exactly, as above. With cells wider than t by a margin far
//   above the rounding of the cell mapping, the columns of A and B differ by
//   at most one. B is listed in the cell of its centre; A looks at the 3 x 3
//   cells around the cell of its present centre.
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

constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

// Buckets of at most this many entries are walked pair by pair: laying out a
// grid costs more than it saves.
constexpr std::size_t kSmallBucket = 32;

// A box over more cells than this is checked by every survivor instead of
// being listed in each of its cells.
constexpr std::size_t kMaxCellsPerBox = 64;

// Cells for a number of gridded entries, at most: enough that a survivor
// meets few candidates, few enough that empty cells cost little.
std::size_t maxCellsFor(std::size_t entries) { return 4 * entries + 64; }

// The far end of a box side for the grid, see above.
double farEdge(float x, float width) { return static_cast<double>(x) + static_cast<double>(width); }

bool finite(const cv::Rect2f& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

bool finite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

float midpoint(float a, float b) { return (a + b) * 0.5f; }

// Where an entry is kept during the walk.
enum class Placement { skipped, gridded, loose };

// What a survivor can meet in its present state.
enum class Reach { cells, everything };

// Where the placed geometry lies: its near and far edges. The grid is laid
// over the range that holds all but the outermost 1/64 of them on each side,
// so that a few far-off entries do not stretch it over empty space; those
// fall into the edge cells, as the cell mapping clamps. Clamping keeps the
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

    // Lays the grid for entries entries, of which the edges hold a sample;
    // reorders the edges.
    void layOut(CellGrid& grid, double minCell, std::size_t entries)
    {
        const std::size_t n = x0.size();
        if (n == 0) {
            grid.layout(0.0, 0.0, 0.0, 0.0, minCell, maxCellsFor(entries));
            return;
        }
        const std::size_t cut = n / 64;
        const auto at = [](std::vector<double>& values, std::size_t k) {
            std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
            return values[k];
        };
        const double minX = at(x0, cut);
        const double minY = at(y0, cut);
        const double maxX = std::max(minX, at(x1, n - 1 - cut));
        const double maxY = std::max(minY, at(y1, n - 1 - cut));
        grid.layout(minX, minY, maxX, maxY, minCell, maxCellsFor(entries));
    }
};

// The grid's extent and cell size are estimated from every stride-th entry,
// about kLayoutSample of them: they decide only how fast the walk is, never
// what it finds.
constexpr std::size_t kLayoutSample = 4096;
std::size_t sampleStride(std::size_t entries) { return entries / kLayoutSample + 1; }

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

    static CellRange cellsOf(const Shape& r, const CellGrid& grid)
    {
        return grid.cellsOf(r.x, r.y, farEdge(r.x, r.width), farEdge(r.y, r.height));
    }

    // Cells as large as the median box, at least.
    void layout(const std::vector<Shape>& shapes, CellGrid& grid, Spread& spread, std::vector<double>& extents) const
    {
        spread.clear();
        extents.clear();
        for (std::size_t k = 0; k < shapes.size(); k += sampleStride(shapes.size())) {
            const Shape& r = shapes[k];
            if (idle(r) || !finite(r)) continue;
            const double x1 = farEdge(r.x, r.width);
            const double y1 = farEdge(r.y, r.height);
            spread.add(r.x, r.y, x1, y1);
            extents.push_back(std::max(x1 - r.x, y1 - r.y));
        }
        double median = 0.0;
        if (!extents.empty()) {
            auto middle = extents.begin() + static_cast<std::ptrdiff_t>(extents.size() / 2);
            std::nth_element(extents.begin(), middle, extents.end());
            median = *middle;
        }
        spread.layOut(grid, median, shapes.size());
    }

    static Placement place(const Shape& r, const CellGrid& grid, CellRange& cells)
    {
        if (idle(r)) return Placement::skipped;
        if (!finite(r)) return Placement::loose;
        cells = cellsOf(r, grid);
        return cells.cells() > kMaxCellsPerBox ? Placement::loose : Placement::gridded;
    }

    static Reach reach(const Shape& a, const CellGrid& grid, CellRange& cells)
    {
        if (!finite(a)) return Reach::everything;
        cells = cellsOf(a, grid);
        return Reach::cells;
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

    // Cells wider than t by a margin far above the rounding of the cell
    // mapping (a few units of 2^-53 of a coordinate's column), so that near
    // centres lie in neighbouring cells.
    static double nearCell(float threshold) { return static_cast<double>(threshold) * (1.0 + 0x1p-20); }

    // Lays the grid over the finite points.
    static void layoutOver(const std::vector<Shape>& points, float threshold, CellGrid& grid, Spread& spread)
    {
        spread.clear();
        for (std::size_t k = 0; k < points.size(); k += sampleStride(points.size())) {
            if (!idle(points[k])) spread.add(points[k].x, points[k].y, points[k].x, points[k].y);
        }
        spread.layOut(grid, nearCell(threshold), points.size());
    }

    void layout(const std::vector<Shape>& points, CellGrid& grid, Spread& spread, std::vector<double>&) const
    {
        layoutOver(points, threshold, grid, spread);
    }

    static Placement place(const Shape& p, const CellGrid& grid, CellRange& cells)
    {
        if (idle(p)) return Placement::skipped;
        const std::int32_t x = grid.column(p.x);
        const std::int32_t y = grid.row(p.y);
        cells = {x, y, x, y};
        return Placement::gridded;
    }

    static Reach reach(const Shape& a, const CellGrid& grid, CellRange& cells)
    {
        cells = grid.around(grid.column(a.x), grid.row(a.y));
        return Reach::cells;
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

// Working memory of the passes, kept across buckets.
struct MergeScratch {
    CellGrid grid;
    std::vector<cv::Rect2f> boxes;        // per entry, in the overlap pass
    std::vector<cv::Point2f> points;      // per entry, in the distance pass; the leaders' in the suppression
    std::vector<CellRange> cells;         // per entry, when gridded
    std::vector<Placement> placements;    // per entry
    std::vector<std::uint8_t> alive;      // per entry
    std::vector<std::uint32_t> queuedBy;  // per entry: the survivor whose candidates hold or held it
    std::vector<std::uint32_t> loose;     // entries checked by every survivor, in order
    std::vector<std::uint32_t> pending;   // candidates of the present survivor
    Spread spread;
    std::vector<double> numbers;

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
    // Entries are numbered in 32 bits and placed in at most kMaxCellsPerBox
    // cells each; a bucket too large for that is walked pair by pair.
    pairwise = pairwise || n <= kSmallBucket || n >= CellGrid::kMaxPlacements / kMaxCellsPerBox;
    s.alive.assign(n, 1);
    std::size_t alive = n;
    std::vector<Shape>& shapes = s.shapes(rule);
    shapes.resize(n);
    for (std::size_t k = 0; k < n; ++k) shapes[k] = Rule::shapeOf(*bucket[k]);

    // Takes B at k into A, whose shape becomes current.
    const auto absorb = [&](PCBDefectBase& a, Shape& current, std::size_t k) {
        Rule::absorb(a, *bucket[k]);
        current = Rule::shapeOf(a);
        s.alive[k] = 0;
        --alive;
    };
    // Walks the live entries after position from, in order: the literal walk.
    const auto walkAll = [&](PCBDefectBase& a, Shape& current, std::size_t from) {
        for (std::size_t k = from + 1; k < n && !Rule::idle(current); ++k) {
            if (s.alive[k] && rule.meets(current, shapes[k])) absorb(a, current, k);
        }
    };

    if (!pairwise) {
        rule.layout(shapes, s.grid, s.spread, s.numbers);
        s.cells.resize(n);
        s.placements.resize(n);
        s.loose.clear();
        for (std::size_t k = 0; k < n; ++k) {
            s.placements[k] = Rule::place(shapes[k], s.grid, s.cells[k]);
            if (s.placements[k] == Placement::gridded) s.grid.count(s.cells[k]);
            if (s.placements[k] == Placement::loose) s.loose.push_back(static_cast<std::uint32_t>(k));
        }
        s.grid.startPlacing();
        for (std::size_t k = 0; k < n; ++k) {
            if (s.placements[k] == Placement::gridded) s.grid.place(s.cells[k], static_cast<std::uint32_t>(k));
        }
        s.queuedBy.assign(n, kNoEntry);
    }

    for (std::size_t i = 0; i < n; ++i) {
        if (!s.alive[i]) continue;
        PCBDefectBase& a = *bucket[i];
        Shape current = shapes[i];
        if (Rule::idle(current)) continue;
        if (pairwise) {
            walkAll(a, current, i);
            continue;
        }
        const auto survivor = static_cast<std::uint32_t>(i);
        std::size_t position = i;  // every entry up to here is decided for A
        // Entries at or before the survivor are never candidates again, and
        // merged ones are gone: both leave the cells and the loose list.
        const auto drop = [&](std::uint32_t e) { return e <= survivor || !s.alive[e]; };
        // Candidates in s.pending: from next on, the part before sorted is in
        // increasing position, the entries after it came from cells searched
        // since; they are sorted and merged in before the next one is taken.
        std::size_t next = 0;
        std::size_t sorted = 0;
        const auto enqueue = [&](std::uint32_t e) {
            if (e <= position || s.queuedBy[e] == survivor) return;
            s.queuedBy[e] = survivor;
            s.pending.push_back(e);
        };
        const auto take = [&](std::uint32_t& j) {
            if (sorted < s.pending.size()) {
                const auto first = s.pending.begin();
                std::sort(first + static_cast<std::ptrdiff_t>(sorted), s.pending.end());
                std::inplace_merge(first + static_cast<std::ptrdiff_t>(next),
                                   first + static_cast<std::ptrdiff_t>(sorted), s.pending.end());
                sorted = s.pending.size();
            }
            if (next == s.pending.size()) return false;
            j = s.pending[next++];
            return true;
        };
        s.pending.clear();
        if (!s.loose.empty()) {
            s.loose.erase(std::remove_if(s.loose.begin(), s.loose.end(), drop), s.loose.end());
            for (const std::uint32_t e : s.loose) enqueue(e);
        }

        // A survivor that reaches over most of the grid walks the rest of
        // the bucket instead.
        const auto tooWide = [&](std::size_t newCells) { return newCells > 2 * alive + 64; };
        CellRange searched;
        CellRange reach;
        bool everything = Rule::reach(current, s.grid, reach) == Reach::everything || tooWide(reach.cells());
        if (!everything) {
            s.grid.sweep(reach, drop, enqueue);
            searched = reach;
        }
        std::uint32_t j = 0;
        while (!everything && take(j)) {
            position = j;
            if (!rule.meets(current, shapes[j])) continue;
            absorb(a, current, j);
            if (Rule::idle(current)) break;
            everything = Rule::reach(current, s.grid, reach) == Reach::everything;
            if (everything || searched.contains(reach)) continue;
            const CellRange grown = spanOf(searched, reach);
            if (tooWide(grown.cells() - searched.cells())) {
                everything = true;
                continue;
            }
            for (std::int32_t y = grown.y0; y <= grown.y1; ++y) {
                for (std::int32_t x = grown.x0; x <= grown.x1; ++x) {
                    if (!searched.contains(x, y)) s.grid.sweep(x, y, drop, enqueue);
                }
            }
            searched = grown;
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

        const bool pairwise = leaders.size() * followers <= kSmallBucket * kSmallBucket || std::isinf(threshold) ||
                              leaders.size() >= CellGrid::kMaxPlacements;
        if (!pairwise) {
            NearRule::layoutOver(leaders, threshold, s.grid, s.spread);
            s.cells.resize(leaders.size());
            for (std::size_t k = 0; k < leaders.size(); ++k) {
                NearRule::place(leaders[k], s.grid, s.cells[k]);
                s.grid.count(s.cells[k]);
            }
            s.grid.startPlacing();
            for (std::size_t k = 0; k < leaders.size(); ++k) s.grid.place(s.cells[k], static_cast<std::uint32_t>(k));
        }
        const auto nearLeader = [&](const PCBDefectBase* d) {
            const cv::Point2f b = d->center;
            if (pairwise) {
                return std::any_of(leaders.begin(), leaders.end(),
                                   [&](const cv::Point2f& a) { return rule.meets(a, b); });
            }
            if (NearRule::idle(b)) return false;
            bool found = false;
            CellRange cells;
            NearRule::reach(b, s.grid, cells);
            s.grid.sweep(cells, [](std::uint32_t) { return false; },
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
    if (mergeType != 1 && mergeType != 2) return;
    for (DefectBucket& bucket : buckets) mergeNear(bucket, threshold, scratch);
    if (mergeType != 2) return;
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
