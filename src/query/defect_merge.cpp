#include "query/defect_merge.h"

#include "foundation/geometry.h"
#include "query/cell_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace corvane {

// How the indexed passes stay exact
// ---------------------------------
// A merge pass takes each surviving entry A of a bucket in order and walks
// the later entries B in order; a B that meets A's present geometry changes A
// and leaves the bucket, every other B is passed and never compared with A
// again. Passing a B that cannot meet A changes nothing, so the walk may
// leave out any B for which the test is sure to fail, and must test the
// others, in order, against A's geometry of that moment. What it relies on:
//
// 1. A necessary condition of each test, read off the float operations
//    themselves (below), as: the two entries' intervals on each axis share a
//    point. Every entry has such an interval per axis, or is idle: it can
//    meet nothing, as B or as A.
// 2. The columns of a CellAxis never decrease. An entry is listed in the
//    cells of its layer that hold its intervals' ends, and every cell in
//    between; A looks at the cells that hold its own intervals' ends, and
//    those in between, in every layer, in that layer's columns and rows (a
//    cell is a block of 2^k consecutive columns, which keeps the order).
//    Two intervals that share a point p have ends lo_a <= p <= hi_a and
//    lo_b <= p <= hi_b, so the column of p lies in both column ranges: an
//    entry that can meet A lists itself in a cell A looks at. Nothing else
//    about the mapping matters: how a panel's floats fall into cells, which
//    layer a box goes to and which columns a layer uses change only the
//    speed.
// 3. The walk: candidates are taken in increasing position, each tested with
//    A's geometry of that moment, exactly as the pairwise walk tests it.
//    Right after every change of A, the cells that A's new geometry reaches
//    and no earlier geometry of A did are searched for entries after the
//    present position; the cells searched before stay queued. So when the
//    walk comes to an entry that can meet A's geometry of that moment, it is
//    a candidate. Entries before the present position are never looked at
//    again, as in the pairwise walk, whatever A becomes. A survivor that is
//    idle, or becomes idle, meets nothing more and stops.
// Only A changes during its walk; every later entry still has the geometry it
// was listed with. Nothing rests on how A's geometry changes (a union at
// 1e30 rounds, a midpoint may overflow): every search starts from A's fields
// as they are.
//
// The overlap test, OpenCV's a & b with positive width and height, on each
// axis (x shown). Let L be the box with the smaller x (b when they are
// equal, or when either is NaN) and R the other. The width comes out
// min(L.w - (R.x - L.x), R.w) and must be above 0; std::min(p, q) gives p
// when q is NaN, so it needs P = L.w - (R.x - L.x) > 0 and R.w not at or
// below 0. Boxes with a side at or below 0 are empty and meet nothing.
// * An x that is NaN makes R.x - L.x NaN, and P NaN. An infinite x makes
//   R.x - L.x infinite or NaN: for L.x = -inf either the early exit (L.x < 0
//   and L.x + L.w < R.x, for a finite L.w) or inf - inf or a NaN stops it;
//   for R.x = +inf, P is L.w - inf, never above 0. So an entry whose x or y
//   is not finite is idle.
// * With finite x's, P > 0 needs L.w not NaN and fl(R.x - L.x) < L.w.
//   Rounding never decreases and L.w is a float, so the exact difference is
//   below L.w too: L.x <= R.x < L.x + L.w exactly, and R.x is at most that
//   sum rounded to double (it is a double itself). L.w = +inf allows any
//   finite R.x >= L.x.
// So each box has the interval [x, x + w] with the sum in double precision,
// [x, x] for a NaN width and [x, +inf] for an infinite one: if the boxes
// overlap, R.x lies in both intervals. L's width may be anything but NaN; a
// box with a NaN width meets others only as the one with the larger x, at
// its own x, which its point interval holds.
//
// The distance test, t > fl(fl|fl(a.x - b.x)| + fl|fl(a.y - b.y)|) in
// single precision. The sum is at least each term, so fl|fl(a.x - b.x)| < t,
// and as above the exact |a.x - b.x| < t: b.x lies in [a.x - t, a.x + t]
// with the ends rounded to double, which rounds them outward or keeps b.x
// inside. A centre that is not finite gives an infinite or NaN distance,
// never below t: it is idle. An infinite t takes every finite distance,
// where the exact |a.x - b.x| stays below 2^128 (the float of a difference
// at or beyond that is infinite), so the square's half side is 2^128.
//
// The priority suppression compares the centres of the defects of later
// lists with the leaders of one list, which do not change while it runs:
// each later defect looks at the cells of its square [c - t, c + t] in the
// leaders' grid and goes when one leader there is near.
//
// What it costs. Columns are fixed-width cells near zero, and beyond the
// floats' own spacing (a cell of four float spacings), so far-off
// coordinates, clusters at any scale and log-spread coordinates each get
// cells of their own, and the column count is bounded whatever the floats.
// The overlap grid fits its columns to the panel: box lengths within three
// octaves of each other form a size class with fixed-width cells twice its
// longest boxes (at most three classes an axis, each holding an eighth of
// the boxes at least); every other box takes the columns that follow the
// float spacing everywhere, in the layer of the level at which its ends lie
// at most one cell apart (levels in runs of three). So a box lies in at most
// 2 x 2 cells of its layer and a cell holds a bounded number of boxes that
// do not overlap. A survivor looks into every layer that still holds
// entries after it, first into a small map of the blocks each layer holds;
// one reaching a few cells takes their entries lazily in order, so that one
// that stops early (a union that rounds to an empty box) pays only for the
// entries it takes; larger searches descend the Z-ordered listing between
// the range's corners. Idle entries are never listed. The distance grid is
// one layer of cells twice the threshold near zero.
//
// The passes are one function each (mergeOverlapping, mergeNear,
// suppressByPriority) over the same walk; the grid and the walk keep no
// record of who took whom beyond the alive flags.

namespace {

// Buckets of at most this many entries are walked pair by pair: laying out a
// grid costs more than it saves.
constexpr std::size_t kSmallBucket = 32;

// Priority suppressions of at most this many leader and follower pairs are
// compared pair by pair, for the same reason.
constexpr std::size_t kSmallSuppression = kSmallBucket * kSmallBucket;

// A box is listed in at most 2 x 2 cells of its layer; a bucket whose
// listings could overflow the grid's 32-bit positions is walked pair by pair.
constexpr std::size_t kMaxIndexedBucket = CellGrid::kMaxPlacements / 4;

// The levels of cell size in one layer of the float-spacing columns: a box
// whose ends lie at most 1 cell of 2^level columns apart goes to the layer
// of cells of 2^(kLevelsPerLayer * ceil(level / kLevelsPerLayer)) columns, so
// a cell holds at most about 2^kLevelsPerLayer boxes side by side that do
// not overlap, and a panel needs at most 12 levels a side.
constexpr int kLevelsPerLayer = 3;
constexpr int kLayerClasses = (31 + kLevelsPerLayer - 1) / kLevelsPerLayer + 1;
constexpr std::uint32_t kUnlisted = 0xFFFFFFFFu;

// Box lengths within a factor 2^kOctavesPerClass of each other, on one
// axis, form a size class with columns of its own (see OverlapRule::index),
// at most kSizeClasses of them an axis, each holding at least
// 1/kClassShare of the sampled boxes.
constexpr int kOctavesPerClass = 3;
constexpr int kSizeClasses = 3;
constexpr std::size_t kClassShare = 8;

// The size classes are chosen from every stride-th box, about kLayoutSample
// of them: they decide only how fast the walk is, never what it finds.
constexpr std::size_t kLayoutSample = 4096;

// The exponents of box lengths: a length is a difference of two floats or a
// float, from 2^-149 up to below 2^130.
constexpr int kMinExponent = -150;
constexpr int kExponentSpan = 290;


float midpoint(float a, float b) { return (a + b) * 0.5f; }

// The smallest level j at which columns c0 <= c1 lie at most one cell of
// 2^j columns apart.
int levelOf(std::uint32_t c0, std::uint32_t c1)
{
    const std::uint32_t d = c1 - c0;
    if (d <= 1) return 0;
    // Below floor(log2 d) - 1 the ends are two cells apart or more.
    int level = 0;
    while (level < 29 && (d >> (level + 2)) != 0) ++level;
    while (level < 31 && (c1 >> level) - (c0 >> level) > 1) ++level;
    return level;
}

// The layer class of a level, and the cells of the class as a power of two
// of columns.
int classOf(int level) { return (level + kLevelsPerLayer - 1) / kLevelsPerLayer; }
int shiftOf(int layerClass) { return std::min(kLevelsPerLayer * layerClass, 31); }

// The index of one pass: the grid, the column families its layers use, the
// cells of each layer, and for each layer the listed entries that a survivor
// may still find. A layer's cells are blocks of 2^shift columns of one
// family on each axis.
struct MergeIndex {
    static constexpr int kFamilies = 1 + kSizeClasses;

    struct View {
        int familyX;
        int familyY;
        int shiftX;
        int shiftY;
    };

    CellGrid grid;
    CellAxis families[2][kFamilies];  // per axis (x, y)
    int familyCount[2] = {1, 1};
    std::vector<View> views;               // per layer
    std::vector<std::uint32_t> layerOf;    // per entry, kUnlisted for idle ones
    std::vector<std::uint32_t> remaining;  // per layer: listed entries after the survivor, not merged
    std::vector<std::uint32_t> layerFor;   // while filling: the layer of each family and level

    void clear()
    {
        grid.clear();
        views.clear();
        remaining.clear();
        familyCount[0] = familyCount[1] = 1;
    }
    // An entry that the walk has passed or merged.
    void leave(std::size_t entry)
    {
        if (layerOf[entry] != kUnlisted) --remaining[layerOf[entry]];
    }
};

// A region in the columns and rows of every family: the first and last
// column (x) and row (y) of each.
struct Region {
    std::uint32_t x0[MergeIndex::kFamilies];
    std::uint32_t x1[MergeIndex::kFamilies];
    std::uint32_t y0[MergeIndex::kFamilies];
    std::uint32_t y1[MergeIndex::kFamilies];

    void set(const MergeIndex& index, double nearX, double nearY, double farX, double farY)
    {
        for (int f = 0; f < index.familyCount[0]; ++f) {
            x0[f] = index.families[0][f](nearX);
            x1[f] = index.families[0][f](farX);
        }
        for (int f = 0; f < index.familyCount[1]; ++f) {
            y0[f] = index.families[1][f](nearY);
            y1[f] = index.families[1][f](farY);
        }
    }
    // The cells of a layer that hold the region.
    CellRange cellsOf(const MergeIndex& index, std::uint32_t layer) const
    {
        const MergeIndex::View& v = index.views[layer];
        return {x0[v.familyX] >> v.shiftX, y0[v.familyY] >> v.shiftY, x1[v.familyX] >> v.shiftX,
                y1[v.familyY] >> v.shiftY};
    }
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

    // Empty boxes (OpenCV's empty(), so a NaN side is not empty) and boxes
    // whose x or y is not finite overlap nothing.
    static bool idle(const Shape& a) { return a.empty() || !std::isfinite(a.x) || !std::isfinite(a.y); }

    // The far end of a side's interval, see above.
    static double farEnd(float x, float side)
    {
        return std::isnan(side) ? static_cast<double>(x) : static_cast<double>(x) + static_cast<double>(side);
    }

    // The columns and rows of a box that is not idle, in every family.
    static void cells(const Shape& r, const MergeIndex& x, Region& region)
    {
        region.set(x, r.x, r.y, farEnd(r.x, r.width), farEnd(r.y, r.height));
    }

    // The exponent of a length (frexp's: the length lies in
    // [2^(e - 1), 2^e)), or kMinExponent for a length that is 0, infinite or
    // NaN, which is in no size class.
    static int exponentOf(double length)
    {
        if (!(length > 0.0 && length < std::numeric_limits<double>::infinity())) return kMinExponent;
        int exponent = 0;
        std::frexp(length, &exponent);
        return exponent;
    }

    // The size classes of an axis from a sample of exponents: runs of at
    // most kOctavesPerClass exponents from the smallest up, the most
    // populous ones. Writes for each exponent its class (1 ..) or 0 and
    // returns the exponent of each class's cells: twice its longest boxes.
    static std::vector<int> sizeClasses(std::vector<int>& sample, std::vector<std::uint8_t>& classOfExponent)
    {
        classOfExponent.assign(kExponentSpan, 0);
        std::sort(sample.begin(), sample.end());
        struct Run {
            int first;
            int last;
            std::size_t count;
        };
        std::vector<Run> runs;
        for (std::size_t k = 0; k < sample.size();) {
            Run run{sample[k], sample[k], 0};
            while (k < sample.size() && sample[k] < run.first + kOctavesPerClass) {
                run.last = sample[k++];
                ++run.count;
            }
            runs.push_back(run);
        }
        std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.count > b.count; });
        std::vector<int> cellExponents;
        for (const Run& run : runs) {
            if (cellExponents.size() == kSizeClasses || run.count * kClassShare < sample.size()) break;
            cellExponents.push_back(run.last + 1);
            for (int e = run.first; e <= run.last; ++e) {
                classOfExponent[static_cast<std::size_t>(e - kMinExponent)] =
                    static_cast<std::uint8_t>(cellExponents.size());
            }
        }
        return cellExponents;
    }

    // Lists every box that is not idle in the 2 x 2 cells or fewer of its
    // layer. On each axis a box whose length falls in one of the populous
    // size classes takes that class's columns: fixed-width cells twice its
    // longest boxes near zero, where a box lies in at most 2 cells and a
    // cell holds at most 16 boxes side by side; every other box takes the
    // columns that follow the floats' spacing everywhere, in the layer of
    // the level of cells (a power of two of columns) at which its ends lie
    // at most one cell apart.
    void index(const std::vector<Shape>& boxes, MergeIndex& x, std::vector<int>& sampleX, std::vector<int>& sampleY,
               std::vector<std::uint8_t>& classX, std::vector<std::uint8_t>& classY) const
    {
        const std::size_t n = boxes.size();
        x.clear();
        x.layerOf.assign(n, kUnlisted);
        sampleX.clear();
        sampleY.clear();
        for (std::size_t k = 0; k < n; k += n / kLayoutSample + 1) {
            const Shape& r = boxes[k];
            if (idle(r)) continue;
            const int ex = exponentOf(farEnd(r.x, r.width) - r.x);
            const int ey = exponentOf(farEnd(r.y, r.height) - r.y);
            if (ex != kMinExponent) sampleX.push_back(ex);
            if (ey != kMinExponent) sampleY.push_back(ey);
        }
        const std::vector<int> cellsX = sizeClasses(sampleX, classX);
        const std::vector<int> cellsY = sizeClasses(sampleY, classY);
        x.families[0][0] = CellAxis(CellAxis::kFinest);
        x.families[1][0] = CellAxis(CellAxis::kFinest);
        for (std::size_t c = 0; c < cellsX.size(); ++c) x.families[0][c + 1] = CellAxis(cellsX[c]);
        for (std::size_t c = 0; c < cellsY.size(); ++c) x.families[1][c + 1] = CellAxis(cellsY[c]);
        x.familyCount[0] = static_cast<int>(cellsX.size()) + 1;
        x.familyCount[1] = static_cast<int>(cellsY.size()) + 1;
        // Layers in order of first use, looked up by family and level.
        std::vector<std::uint32_t>& layerFor = x.layerFor;
        layerFor.assign(static_cast<std::size_t>(MergeIndex::kFamilies * kLayerClasses) *
                            static_cast<std::size_t>(MergeIndex::kFamilies * kLayerClasses),
                        kUnlisted);
        for (std::size_t k = 0; k < n; ++k) {
            const Shape& r = boxes[k];
            if (idle(r)) continue;
            const double farX = farEnd(r.x, r.width);
            const double farY = farEnd(r.y, r.height);
            const int familyX = classX[static_cast<std::size_t>(exponentOf(farX - r.x) - kMinExponent)];
            const int familyY = classY[static_cast<std::size_t>(exponentOf(farY - r.y) - kMinExponent)];
            const std::uint32_t c0 = x.families[0][familyX](r.x);
            const std::uint32_t c1 = x.families[0][familyX](farX);
            const std::uint32_t r0 = x.families[1][familyY](r.y);
            const std::uint32_t r1 = x.families[1][familyY](farY);
            const int levelX = classOf(levelOf(c0, c1));
            const int levelY = classOf(levelOf(r0, r1));
            std::uint32_t& layer = layerFor[static_cast<std::size_t>(
                ((familyX * kLayerClasses + levelX) * MergeIndex::kFamilies + familyY) * kLayerClasses + levelY)];
            if (layer == kUnlisted) {
                layer = x.grid.addLayer();
                x.views.push_back({familyX, familyY, shiftOf(levelX), shiftOf(levelY)});
                x.remaining.push_back(0);
            }
            const MergeIndex::View& v = x.views[layer];
            x.layerOf[k] = layer;
            ++x.remaining[layer];
            x.grid.place(layer, {c0 >> v.shiftX, r0 >> v.shiftY, c1 >> v.shiftX, r1 >> v.shiftY},
                         static_cast<std::uint32_t>(k));
        }
        x.grid.finishPlacing();
    }

    static constexpr Drop kPass = Drop::MergedOverlapping;

    static bool meets(const Shape& a, const Shape& b) { return boxesOverlap(a, b); }

    static void absorb(PCBDefectBase& a, const PCBDefectBase& b)
    {
        a.rect |= b.rect;
        if (a.frameId == b.frameId) a.frameRect |= b.frameRect;
    }
};

// The distance merge: A's centre moves to the midpoint with every later
// centre near it. The caller leaves out thresholds that are not above 0.
struct NearRule {
    using Shape = cv::Point2f;
    static constexpr Drop kPass = Drop::MergedNear;

    float threshold;
    // The half side of the square that holds every centre near a centre.
    double reach = std::isinf(threshold) ? 0x1p128 : static_cast<double>(threshold);
    // Cells at least twice the half side, by a margin far above the rounding
    // of the square's ends: a square spans at most 2 x 2 cells.
    CellAxis axis{cellExponent(reach)};

    static int cellExponent(double half)
    {
        int exponent = 0;
        std::frexp(2.0 * half * (1.0 + 0x1p-16), &exponent);
        return exponent;
    }

    static Shape shapeOf(const PCBDefectBase& d) { return d.center; }

    // A centre that is not finite is never near anything.
    static bool idle(const Shape& a) { return !finite(a); }

    // The cells of the square around a centre that is not idle.
    void cells(const Shape& a, const MergeIndex& x, Region& region) const
    {
        region.set(x, static_cast<double>(a.x) - reach, static_cast<double>(a.y) - reach,
                   static_cast<double>(a.x) + reach, static_cast<double>(a.y) + reach);
    }

    // Lists every centre that is not idle in the cell it lies in, in one
    // layer.
    void index(const std::vector<Shape>& points, MergeIndex& x) const
    {
        x.clear();
        x.families[0][0] = axis;
        x.families[1][0] = axis;
        x.layerOf.assign(points.size(), kUnlisted);
        x.grid.addLayer();
        x.views.push_back({0, 0, 0, 0});
        x.remaining.push_back(0);
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (idle(points[k])) continue;
            const std::uint32_t cx = axis(points[k].x);
            const std::uint32_t cy = axis(points[k].y);
            x.layerOf[k] = 0;
            ++x.remaining[0];
            x.grid.place(0, {cx, cy, cx, cy}, static_cast<std::uint32_t>(k));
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

// The candidates of one survivor, taken in increasing position: the merge of
// several ascending sources, each the live entries of one cell (read lazily
// from the grid) or a sorted batch of entries found by a larger search. An
// entry may come from several sources; it is taken once, and entries at or
// before the walk's position are passed over.
class CandidateQueue {
public:
    void start()
    {
        heads_.clear();
        sources_.clear();
        batch_.clear();
    }

    // The live entries of the cells of range outside searched, from entry
    // from on, in the layer.
    template <class Dead>
    void add(CellGrid& grid, std::uint32_t layer, const CellRange& range, const CellRange& searched,
             std::uint32_t from, Dead& dead)
    {
        if (!grid.mayHold(layer, range)) return;
        if (range.cells() <= CellGrid::kFewCells) {
            for (std::uint32_t y = range.y0; y <= range.y1; ++y) {
                for (std::uint32_t x = range.x0; x <= range.x1; ++x) {
                    if (searched.meets({x, y, x, y})) continue;
                    const CellGrid::Cursor c = grid.open(layer, x, y, from, dead);
                    if (c.at == CellGrid::kNone) continue;
                    sources_.push_back({c, 0, 0});
                    push(grid.entryAt(c));
                }
            }
            return;
        }
        found_.clear();
        grid.sweep(layer, range, searched, dead, [&](std::uint32_t e) {
            if (e >= from) found_.push_back(e);
        });
        if (found_.empty()) return;
        std::sort(found_.begin(), found_.end());
        found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
        const auto first = static_cast<std::uint32_t>(batch_.size());
        batch_.insert(batch_.end(), found_.begin(), found_.end());
        sources_.push_back({CellGrid::Cursor{}, first, static_cast<std::uint32_t>(batch_.size())});
        push(batch_[first]);
    }

    // The next candidate after position, if any.
    template <class Dead>
    bool take(CellGrid& grid, std::uint32_t position, Dead& dead, std::uint32_t& entry)
    {
        while (!heads_.empty()) {
            std::pop_heap(heads_.begin(), heads_.end(), later);
            const Head head = heads_.back();
            heads_.pop_back();
            Source& source = sources_[head.source];
            if (source.cell.at != CellGrid::kNone) {
                grid.advance(source.cell, dead);
                if (source.cell.at != CellGrid::kNone) push(grid.entryAt(source.cell), head.source);
            } else if (++source.next < source.end) {
                push(batch_[source.next], head.source);
            }
            if (head.entry > position) {
                entry = head.entry;
                return true;
            }
        }
        return false;
    }

private:
    struct Source {
        CellGrid::Cursor cell;  // a cell's entries, or at kNone for a batch
        std::uint32_t next;     // a batch's entries: batch_[next .. end)
        std::uint32_t end;
    };
    struct Head {
        std::uint32_t entry;
        std::uint32_t source;
    };
    static bool later(const Head& a, const Head& b) { return a.entry > b.entry; }

    void push(std::uint32_t entry) { push(entry, static_cast<std::uint32_t>(sources_.size() - 1)); }
    void push(std::uint32_t entry, std::uint32_t source)
    {
        heads_.push_back({entry, source});
        std::push_heap(heads_.begin(), heads_.end(), later);
    }

    std::vector<Head> heads_;
    std::vector<Source> sources_;
    std::vector<std::uint32_t> batch_;
    std::vector<std::uint32_t> found_;
};

// Working memory of the passes, kept across buckets.
struct MergeScratch {
    MergeIndex index;
    CandidateQueue queue;
    std::vector<cv::Rect2f> boxes;     // per entry, in the overlap pass
    std::vector<cv::Point2f> points;   // per entry, in the distance pass; the leaders' in the suppression
    std::vector<std::uint8_t> alive;   // per entry
    std::vector<CellRange> searched;   // per layer: the cells searched for the present survivor
    std::vector<int> sampleX;          // exponents of sampled box lengths
    std::vector<int> sampleY;
    std::vector<std::uint8_t> classX;  // per exponent: its size class, or 0
    std::vector<std::uint8_t> classY;
    std::vector<MergeEvent>* events = nullptr;  // where the defects taken out go, when asked

    // Room for buckets of up to largest entries and leaders of up to total:
    // the passes then allocate nothing more for them.
    void reserve(std::size_t largest, std::size_t total)
    {
        boxes.reserve(largest);
        points.reserve(std::max(largest, total));
        alive.reserve(largest);
    }

    std::vector<cv::Rect2f>& shapes(const OverlapRule&) { return boxes; }
    std::vector<cv::Point2f>& shapes(const NearRule&) { return points; }
    void fill(const OverlapRule& rule, const std::vector<cv::Rect2f>& shapes)
    {
        rule.index(shapes, index, sampleX, sampleY, classX, classY);
    }
    void fill(const NearRule& rule, const std::vector<cv::Point2f>& shapes) { rule.index(shapes, index); }
};

// Merges a bucket by rule, in place. Small buckets are walked pair by pair,
// the way the literal passes do, without a grid.
template <class Rule>
void mergeWalk(DefectBucket& bucket, const Rule& rule, MergeScratch& s)
{
    using Shape = typename Rule::Shape;
    const std::size_t n = bucket.size();
    if (n < 2) return;
    s.alive.assign(n, 1);
    std::vector<Shape>& shapes = s.shapes(rule);
    shapes.resize(n);
    for (std::size_t k = 0; k < n; ++k) shapes[k] = Rule::shapeOf(*bucket[k]);
    const bool indexed = n > kSmallBucket && n < kMaxIndexedBucket;

    // Takes B at k into A, whose shape becomes current.
    const auto absorb = [&](PCBDefectBase& a, Shape& current, std::size_t k) {
        Rule::absorb(a, *bucket[k]);
        if (s.events) s.events->push_back({bucket[k], &a, Rule::kPass});
        current = Rule::shapeOf(a);
        s.alive[k] = 0;
        if (indexed) s.index.leave(k);
    };

    if (!indexed) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!s.alive[i]) continue;
            PCBDefectBase& a = *bucket[i];
            Shape current = shapes[i];
            for (std::size_t k = i + 1; k < n && !Rule::idle(current); ++k) {
                if (s.alive[k] && rule.meets(current, shapes[k])) absorb(a, current, k);
            }
        }
    } else {
        s.fill(rule, shapes);
        CellGrid& grid = s.index.grid;
        const std::uint32_t layers = grid.layers();
        for (std::size_t i = 0; i < n; ++i) {
            if (!s.alive[i]) continue;
            s.index.leave(i);
            PCBDefectBase& a = *bucket[i];
            Shape current = shapes[i];
            if (Rule::idle(current)) continue;
            const auto survivor = static_cast<std::uint32_t>(i);
            std::uint32_t position = survivor;  // every entry up to here is decided for A
            // Entries at or before the survivor are never candidates again,
            // and merged ones are gone: both leave the cells for good.
            const auto dead = [&](std::uint32_t e) { return e <= survivor || s.alive[e] == 0; };
            s.queue.start();
            s.searched.assign(layers, CellRange{});
            // Searches the cells that A's present shape reaches and no
            // earlier shape of it did, in every layer that still lists
            // entries after the survivor.
            Region reach;
            const auto search = [&]() {
                rule.cells(current, s.index, reach);
                for (std::uint32_t layer = 0; layer < layers; ++layer) {
                    if (s.index.remaining[layer] == 0) continue;
                    CellRange& searched = s.searched[layer];
                    const CellRange cells = reach.cellsOf(s.index, layer);
                    if (searched.contains(cells)) continue;
                    const CellRange grown = spanOf(searched, cells);
                    // Cells outside the layer's extent list nothing.
                    const CellRange range = commonOf(grown, grid.extent(layer));
                    if (!range.empty()) s.queue.add(grid, layer, range, searched, position + 1, dead);
                    searched = grown;
                }
            };
            search();
            std::uint32_t j = 0;
            while (s.queue.take(grid, position, dead, j)) {
                position = j;
                if (!rule.meets(current, shapes[j])) continue;
                absorb(a, current, j);
                if (Rule::idle(current)) break;
                search();
            }
        }
    }

    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (s.alive[k]) bucket[kept++] = bucket[k];
    }
    bucket.resize(kept);
}

void mergeOverlapping(DefectBucket& bucket, MergeScratch& scratch) { mergeWalk(bucket, OverlapRule{}, scratch); }

void mergeNear(DefectBucket& bucket, float threshold, MergeScratch& scratch)
{
    // Nothing is nearer than 0 or a NaN.
    if (!(threshold > 0.0f)) return;
    mergeWalk(bucket, NearRule{threshold}, scratch);
}

void suppressByPriority(DefectBuckets& buckets, const PriorityList& priorityList, float threshold,
                        MergeScratch& s)
{
    if (!(threshold > 0.0f)) return;
    // Every type code where it first occurs (as firstOccurrences keeps it),
    // list after list, and the lists that keep a code: lists left empty
    // neither suppress nor are suppressed, so at most one list per type
    // remains, however many the settings hold.
    std::array<std::int32_t, kDefectTypeCount> codes{};
    std::array<std::size_t, kDefectTypeCount + 1> starts{};
    std::array<bool, kDefectTypeCount> seen{};
    std::size_t lists = 0;
    std::size_t kept = 0;
    for (const std::vector<std::int32_t>& list : priorityList) {
        const std::size_t first = kept;
        for (const std::int32_t code : list) {
            if (seen[static_cast<std::size_t>(code)]) continue;
            seen[static_cast<std::size_t>(code)] = true;
            codes[kept++] = code;
        }
        if (kept > first) starts[lists++] = first;
    }
    starts[lists] = kept;
    const auto typesOf = [&](std::size_t list) {
        return std::make_pair(codes.begin() + static_cast<std::ptrdiff_t>(starts[list]),
                              codes.begin() + static_cast<std::ptrdiff_t>(starts[list + 1]));
    };
    // With every type in one list at most, the defects of list p are not
    // touched while list p suppresses, so a later defect goes exactly when
    // some defect of list p is near it, whatever order they are compared in.
    const NearRule rule{threshold};
    std::vector<cv::Point2f>& leaders = s.points;
    CellGrid& grid = s.index.grid;
    const auto never = [](std::uint32_t) { return false; };
    for (std::size_t p = 0; p + 1 < lists; ++p) {
        // The finite centres of list p: no other centre is near anything.
        leaders.clear();
        const auto [leaderTypes, leaderEnd] = typesOf(p);
        for (auto type = leaderTypes; type != leaderEnd; ++type) {
            for (const PCBDefectBase* d : buckets[static_cast<std::size_t>(*type)]) {
                if (!NearRule::idle(d->center)) leaders.push_back(d->center);
            }
        }
        std::size_t followers = 0;
        for (std::size_t k = starts[p + 1]; k < kept; ++k) followers += buckets[static_cast<std::size_t>(codes[k])].size();
        if (leaders.empty() || followers == 0) continue;

        const bool pairwise = leaders.size() * followers <= kSmallSuppression || leaders.size() >= kMaxIndexedBucket;
        if (!pairwise) rule.index(leaders, s.index);
        const auto nearLeader = [&](const PCBDefectBase* d) {
            const cv::Point2f b = d->center;
            if (pairwise) {
                return std::any_of(leaders.begin(), leaders.end(),
                                   [&](const cv::Point2f& a) { return rule.meets(a, b); });
            }
            if (NearRule::idle(b)) return false;
            Region square;
            rule.cells(b, s.index, square);
            const CellRange range = commonOf(square.cellsOf(s.index, 0), grid.extent(0));
            if (range.cells() > CellGrid::kFewCells) {
                bool found = false;
                grid.sweep(0, range, CellRange{}, never, [&](std::uint32_t k) { found = found || rule.meets(leaders[k], b); });
                return found;
            }
            auto alive = never;
            for (std::uint32_t y = range.y0; y <= range.y1; ++y) {
                for (std::uint32_t x = range.x0; x <= range.x1; ++x) {
                    for (CellGrid::Cursor c = grid.open(0, x, y, 0, alive); c.at != CellGrid::kNone;
                         grid.advance(c, alive)) {
                        if (rule.meets(leaders[grid.entryAt(c)], b)) return true;
                    }
                }
            }
            return false;
        };
        const auto suppressed = [&](const PCBDefectBase* d) {
            if (!nearLeader(d)) return false;
            if (s.events) s.events->push_back({d, nullptr, Drop::Suppressed});
            return true;
        };
        for (std::size_t k = starts[p + 1]; k < kept; ++k) {
            DefectBucket& bucket = buckets[static_cast<std::size_t>(codes[k])];
            bucket.erase(std::remove_if(bucket.begin(), bucket.end(), suppressed), bucket.end());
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
        out.reserve(codes.size());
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

MergeOutcome mergeBuckets(DefectBuckets& buckets, const DefectMergeSettings& settings, std::vector<MergeEvent>* events)
{
    const std::int32_t mergeType = settings.mergeType;
    const float threshold = static_cast<float>(settings.mergeDistance);
    MergeScratch scratch;
    scratch.events = events;
    std::size_t largest = 0;
    std::size_t total = 0;
    for (const DefectBucket& bucket : buckets) {
        largest = std::max(largest, bucket.size());
        total += bucket.size();
    }
    const auto remaining = [&buckets] {
        std::size_t n = 0;
        for (const DefectBucket& bucket : buckets) n += bucket.size();
        return n;
    };
    scratch.reserve(largest, mergeType == kMergeNearAndPriority ? total : 0);
    if (events) events->reserve(events->size() + total);
    MergeOutcome outcome;
    for (DefectBucket& bucket : buckets) mergeOverlapping(bucket, scratch);
    std::size_t left = remaining();
    outcome.mergedOverlapping = total - left;
    if (mergeType != kMergeNear && mergeType != kMergeNearAndPriority) return outcome;
    outcome.ranNear = true;
    for (DefectBucket& bucket : buckets) mergeNear(bucket, threshold, scratch);
    outcome.mergedNear = left - remaining();
    left -= outcome.mergedNear;
    if (mergeType != kMergeNearAndPriority) return outcome;
    if (!priorityListValid(settings.priorityList)) {
        outcome.priorityListError = true;
        return outcome;
    }
    outcome.ranSuppression = true;
    suppressByPriority(buckets, settings.priorityList, threshold, scratch);
    outcome.suppressed = left - remaining();
    return outcome;
}

void accountMerge(PanelAccount& account, const MergeOutcome& outcome, const std::vector<MergeEvent>& events,
                  const std::vector<const PCBDefectBase*>& finals, const DefectLocator& locator)
{
    account.dropped[static_cast<std::size_t>(Drop::MergedOverlapping)] = outcome.mergedOverlapping;
    account.dropped[static_cast<std::size_t>(Drop::MergedNear)] = outcome.mergedNear;
    account.dropped[static_cast<std::size_t>(Drop::Suppressed)] = outcome.suppressed;
    account.ranNear = outcome.ranNear;
    account.ranSuppression = outcome.ranSuppression;
    account.priorityListError = outcome.priorityListError;
    account.finals = finals.size();
    if (account.detail != AccountDetail::Defects) return;

    // Each defect merged away points at the defect it went into; following
    // the pointers ends at a final defect, or at one that was suppressed,
    // whose line ends there. Defects are numbered densely (the locator) for
    // the tables.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> into(locator.defects(), kNone);
    std::vector<std::size_t> finalAt(locator.defects(), kNone);
    std::vector<DefectLocator::Found> taken;
    taken.reserve(events.size());
    account.removals.reserve(events.size());
    for (const MergeEvent& event : events) {
        const DefectLocator::Found defect = locator.find(*event.defect);
        Removal removal{defect.ref, {}, event.pass};
        if (event.into) {
            const DefectLocator::Found target = locator.find(*event.into);
            removal.into = target.ref;
            into[defect.dense] = target.dense;
            taken.push_back(defect);
        }
        account.removals.push_back(removal);
    }
    std::vector<DefectRef> own(finals.size());
    for (std::size_t k = 0; k < finals.size(); ++k) {
        const DefectLocator::Found found = locator.find(*finals[k]);
        finalAt[found.dense] = k;
        own[k] = found.ref;
    }
    // The final defect each merged one ended in, then the lineages by final
    // position: counted, placed, each sorted after its own ref.
    std::vector<std::size_t> endsIn(taken.size(), kNone);
    std::vector<std::size_t> starts(finals.size() + 1, 0);
    for (std::size_t t = 0; t < taken.size(); ++t) {
        std::size_t at = taken[t].dense;
        while (into[at] != kNone) at = into[at];
        endsIn[t] = finalAt[at];
        if (endsIn[t] != kNone) ++starts[endsIn[t] + 1];
    }
    for (std::size_t k = 0; k < finals.size(); ++k) starts[k + 1] += starts[k] + 1;
    account.lineage.assign(starts.back(), DefectRef{});
    std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
    for (std::size_t k = 0; k < finals.size(); ++k) account.lineage[fill[k]++] = own[k];
    for (std::size_t t = 0; t < taken.size(); ++t) {
        if (endsIn[t] != kNone) account.lineage[fill[endsIn[t]]++] = taken[t].ref;
    }
    for (std::size_t k = 0; k < finals.size(); ++k) {
        std::sort(account.lineage.begin() + static_cast<std::ptrdiff_t>(starts[k] + 1),
                  account.lineage.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    }
    account.lineageStarts = std::move(starts);
}

std::vector<const PCBDefectBase*> numberDefects(const DefectBuckets& buckets)
{
    std::vector<const PCBDefectBase*> defects;
    std::size_t total = 0;
    for (const DefectBucket& bucket : buckets) total += bucket.size();
    defects.reserve(total);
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
