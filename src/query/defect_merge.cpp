#include "query/defect_merge.h"

#include "query/cell_grid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace corvane {

float centreDistance(const PCBDefectBase& a, const PCBDefectBase& b)
{
    return std::fabs(a.center.x - b.center.x) + std::fabs(a.center.y - b.center.y);
}

bool isNear(const PCBDefectBase& a, const PCBDefectBase& b, float threshold)
{
    return threshold > centreDistance(a, b);
}

bool boxesOverlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const cv::Rect2f common = a & b;
    return common.width > 0.0f && common.height > 0.0f;
}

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
// For one survivor A at position i the walk keeps a min-heap of candidate
// positions. Invariant: every live entry after the walk position whose
// geometry can meet A's present geometry is in the heap; entries come out in
// increasing position, which is the literal walk's order. When A grows or
// moves, the cells it newly reaches are searched for entries after the
// present position only: entries before it were already passed, as in the
// literal walk. Only A changes during its walk; every later entry still has
// the geometry it was listed with.

namespace {

constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

// Buckets of at most this many entries are walked pair by pair: laying out a
// grid costs more than it saves.
constexpr std::size_t kSmallBucket = 32;

// A box over more cells than this is checked by every survivor instead of
// being listed in each of its cells.
constexpr std::size_t kMaxCellsPerBox = 64;

// Cells per gridded entry, at most; bounds the grid's memory.
std::size_t maxCellsFor(std::size_t entries) { return 2 * entries + 16; }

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

// Running bounds of the placed geometry.
struct Bounds {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();
    std::size_t count = 0;

    void add(double x0, double y0, double x1, double y1)
    {
        minX = std::min(minX, x0);
        minY = std::min(minY, y0);
        maxX = std::max(maxX, x1);
        maxY = std::max(maxY, y1);
        ++count;
    }
};

// The overlap merge: A's rect grows by every later rect that overlaps it.
struct OverlapRule {
    // Boxes that overlap nothing: empty ones (OpenCV's empty(), so a NaN
    // side is not empty).
    static bool idle(const PCBDefectBase& a) { return a.rect.empty(); }

    static CellRange cellsOf(const cv::Rect2f& r, const CellGrid& grid)
    {
        return grid.cellsOf(r.x, r.y, farEdge(r.x, r.width), farEdge(r.y, r.height));
    }

    // Cells as large as the median box, and at most two per entry.
    void layout(const DefectBucket& bucket, CellGrid& grid, std::vector<double>& scratch) const
    {
        Bounds bounds;
        scratch.clear();
        for (const PCBDefectBase* d : bucket) {
            const cv::Rect2f& r = d->rect;
            if (idle(*d) || !finite(r)) continue;
            const double x1 = farEdge(r.x, r.width);
            const double y1 = farEdge(r.y, r.height);
            bounds.add(r.x, r.y, x1, y1);
            scratch.push_back(std::max(x1 - r.x, y1 - r.y));
        }
        double median = 0.0;
        if (!scratch.empty()) {
            auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
            std::nth_element(scratch.begin(), middle, scratch.end());
            median = *middle;
        } else {
            bounds.add(0, 0, 0, 0);
        }
        grid.layout(bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, median, maxCellsFor(bounds.count));
    }

    static Placement place(const PCBDefectBase& d, const CellGrid& grid, CellRange& cells)
    {
        if (idle(d)) return Placement::skipped;
        if (!finite(d.rect)) return Placement::loose;
        cells = cellsOf(d.rect, grid);
        return cells.cells() > kMaxCellsPerBox ? Placement::loose : Placement::gridded;
    }

    static Reach reach(const PCBDefectBase& a, const CellGrid& grid, CellRange& cells)
    {
        if (!finite(a.rect)) return Reach::everything;
        cells = cellsOf(a.rect, grid);
        return Reach::cells;
    }

    static bool meets(const PCBDefectBase& a, const PCBDefectBase& b) { return boxesOverlap(a.rect, b.rect); }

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
    float threshold;

    // A centre that is not finite is never near anything.
    static bool idle(const PCBDefectBase& a) { return !finite(a.center); }

    void layout(const DefectBucket& bucket, CellGrid& grid, std::vector<double>&) const
    {
        Bounds bounds;
        for (const PCBDefectBase* d : bucket) {
            if (!idle(*d)) bounds.add(d->center.x, d->center.y, d->center.x, d->center.y);
        }
        if (bounds.count == 0) bounds.add(0, 0, 0, 0);
        grid.layout(bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, nearCell(threshold),
                    maxCellsFor(bounds.count));
    }

    // Cells wider than t by a margin far above the rounding of the cell
    // mapping (a few units of 2^-53 of a coordinate's column), so that near
    // centres lie in neighbouring cells.
    static double nearCell(float threshold) { return static_cast<double>(threshold) * (1.0 + 0x1p-20); }

    static Placement place(const PCBDefectBase& d, const CellGrid& grid, CellRange& cells)
    {
        if (idle(d)) return Placement::skipped;
        const std::int32_t x = grid.column(d.center.x);
        const std::int32_t y = grid.row(d.center.y);
        cells = {x, y, x, y};
        return Placement::gridded;
    }

    static Reach reach(const PCBDefectBase& a, const CellGrid& grid, CellRange& cells)
    {
        cells = grid.around(grid.column(a.center.x), grid.row(a.center.y));
        return Reach::cells;
    }

    bool meets(const PCBDefectBase& a, const PCBDefectBase& b) const { return isNear(a, b, threshold); }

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
    std::vector<CellRange> cells;        // per entry, when gridded
    std::vector<Placement> placements;   // per entry
    std::vector<std::uint8_t> alive;     // per entry
    std::vector<std::uint32_t> queuedBy; // per entry: the survivor whose heap holds or held it
    std::vector<std::uint32_t> loose;    // entries checked by every survivor, in order
    std::vector<std::uint32_t> heap;     // candidates of the present survivor
    std::vector<double> numbers;
    std::vector<const PCBDefectBase*> leaders;
};

// Merges a bucket by rule, in place. pairwise: compare every pair, the way
// the literal passes do, without a grid.
template <class Rule>
void mergeWalk(DefectBucket& bucket, const Rule& rule, MergeScratch& s, bool pairwise)
{
    const std::size_t n = bucket.size();
    if (n < 2) return;
    pairwise = pairwise || n <= kSmallBucket || n >= kNoEntry;
    s.alive.assign(n, 1);
    std::size_t alive = n;

    // Walks the live entries after position from, in order: the literal walk.
    const auto walkAll = [&](PCBDefectBase& a, std::size_t from) {
        for (std::size_t k = from + 1; k < n; ++k) {
            if (!s.alive[k] || !rule.meets(a, *bucket[k])) continue;
            rule.absorb(a, *bucket[k]);
            s.alive[k] = 0;
            --alive;
            if (rule.idle(a)) return;
        }
    };

    if (!pairwise) {
        rule.layout(bucket, s.grid, s.numbers);
        s.cells.resize(n);
        s.placements.resize(n);
        s.loose.clear();
        for (std::size_t k = 0; k < n; ++k) {
            s.placements[k] = rule.place(*bucket[k], s.grid, s.cells[k]);
            if (s.placements[k] == Placement::gridded) s.grid.count(s.cells[k]);
            if (s.placements[k] == Placement::loose) s.loose.push_back(static_cast<std::uint32_t>(k));
        }
        s.grid.startPlacing();
        for (std::size_t k = 0; k < n; ++k) {
            if (s.placements[k] == Placement::gridded) s.grid.place(s.cells[k], static_cast<std::uint32_t>(k));
        }
        s.queuedBy.assign(n, kNoEntry);
    }

    const std::greater<std::uint32_t> later;
    for (std::size_t i = 0; i < n; ++i) {
        if (!s.alive[i]) continue;
        PCBDefectBase& a = *bucket[i];
        if (rule.idle(a)) continue;
        if (pairwise) {
            walkAll(a, i);
            continue;
        }
        const auto survivor = static_cast<std::uint32_t>(i);
        std::size_t position = i;  // every entry up to here is decided for A
        // Entries at or before the survivor are never candidates again, and
        // merged ones are gone: both leave the cells and the loose list.
        const auto drop = [&](std::uint32_t e) { return e <= survivor || !s.alive[e]; };
        const auto enqueue = [&](std::uint32_t e) {
            if (e <= position || s.queuedBy[e] == survivor) return;
            s.queuedBy[e] = survivor;
            s.heap.push_back(e);
            std::push_heap(s.heap.begin(), s.heap.end(), later);
        };
        s.heap.clear();
        s.loose.erase(std::remove_if(s.loose.begin(), s.loose.end(), drop), s.loose.end());
        for (const std::uint32_t e : s.loose) enqueue(e);

        CellRange searched;
        CellRange reach;
        bool everything = rule.reach(a, s.grid, reach) == Reach::everything;
        if (!everything) {
            s.grid.sweep(reach, drop, enqueue);
            searched = reach;
        }
        while (!everything && !s.heap.empty()) {
            std::pop_heap(s.heap.begin(), s.heap.end(), later);
            const std::uint32_t j = s.heap.back();
            s.heap.pop_back();
            position = j;
            if (!rule.meets(a, *bucket[j])) continue;
            rule.absorb(a, *bucket[j]);
            s.alive[j] = 0;
            --alive;
            if (rule.idle(a)) break;
            everything = rule.reach(a, s.grid, reach) == Reach::everything;
            if (everything || searched.contains(reach)) continue;
            const CellRange grown = spanOf(searched, reach);
            // A survivor that reaches over most of the grid walks the rest
            // of the bucket instead.
            if (grown.cells() - searched.cells() > 2 * alive + 64) {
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
        if (everything) walkAll(a, position);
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
    const PriorityList lists = firstOccurrences(priorityList);
    // With every type in one list at most, the defects of list p are not
    // touched while list p suppresses, so a later defect goes exactly when
    // some defect of list p is near it, whatever order they are compared in.
    for (std::size_t p = 0; p + 1 < lists.size(); ++p) {
        s.leaders.clear();
        for (const std::int32_t type : lists[p]) {
            for (const PCBDefectBase* d : buckets[static_cast<std::size_t>(type)]) {
                if (!NearRule::idle(*d)) s.leaders.push_back(d);
            }
        }
        std::size_t followers = 0;
        for (std::size_t q = p + 1; q < lists.size(); ++q) {
            for (const std::int32_t type : lists[q]) followers += buckets[static_cast<std::size_t>(type)].size();
        }
        if (s.leaders.empty() || followers == 0) continue;

        const bool pairwise = s.leaders.size() * followers <= kSmallBucket * kSmallBucket || std::isinf(threshold) ||
                              s.leaders.size() >= kNoEntry;
        if (!pairwise) {
            Bounds bounds;
            for (const PCBDefectBase* d : s.leaders) bounds.add(d->center.x, d->center.y, d->center.x, d->center.y);
            s.grid.layout(bounds.minX, bounds.minY, bounds.maxX, bounds.maxY, NearRule::nearCell(threshold),
                          maxCellsFor(bounds.count));
            s.cells.resize(s.leaders.size());
            for (std::size_t k = 0; k < s.leaders.size(); ++k) {
                NearRule::place(*s.leaders[k], s.grid, s.cells[k]);
                s.grid.count(s.cells[k]);
            }
            s.grid.startPlacing();
            for (std::size_t k = 0; k < s.leaders.size(); ++k) {
                s.grid.place(s.cells[k], static_cast<std::uint32_t>(k));
            }
        }
        const auto nearLeader = [&](const PCBDefectBase* b) {
            if (pairwise) {
                return std::any_of(s.leaders.begin(), s.leaders.end(),
                                   [&](const PCBDefectBase* a) { return isNear(*a, *b, threshold); });
            }
            if (NearRule::idle(*b)) return false;
            bool found = false;
            CellRange cells;
            NearRule::reach(*b, s.grid, cells);
            s.grid.sweep(cells, [](std::uint32_t) { return false; },
                         [&](std::uint32_t k) { found = found || isNear(*s.leaders[k], *b, threshold); });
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

static float area(const PCBDefectBase& defect) { return defect.rect.width * defect.rect.height; }

void orderByArea(std::vector<const PCBDefectBase*>& defects)
{
    // A NaN area sorts after every number, which keeps the comparison a
    // strict weak ordering; the stable sort keeps the type order among
    // equal areas, so the answer does not depend on the sort's inner order.
    std::stable_sort(defects.begin(), defects.end(), [](const PCBDefectBase* a, const PCBDefectBase* b) {
        const float areaA = area(*a);
        const float areaB = area(*b);
        if (std::isnan(areaA)) return false;
        return std::isnan(areaB) || areaA > areaB;
    });
}

}  // namespace corvane
