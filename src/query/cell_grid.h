// A sparse grid of cells in layers, listing for every cell the entries placed
// in it. The merge passes use it to find the few entries that can meet a
// survivor instead of comparing all of them.
//
// Each layer has cells of its own size (a power of two on each side), so that
// small boxes, large boxes and long thin boxes each get cells of their own
// shape. Only cells that hold entries take memory: the listings of a layer
// are kept in Z order (the bits of column and row interleaved), which makes
// every aligned block of 2^k x 2^k cells one run of the listing, so that a
// search over a large block of cells descends only into blocks that hold
// something and costs little more than the entries it finds, however dense
// or sparse the panel is around them.
//
// Coordinates map to cells in double precision by a mapping that never
// decreases: a <= b gives column(a) <= column(b). The merge passes rest their
// exactness on that alone (see defect_merge.cpp).
#ifndef CORVANE_QUERY_CELL_GRID_H
#define CORVANE_QUERY_CELL_GRID_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

// A block of cells, both ends included; empty when x0 > x1 or y0 > y1.
struct CellRange {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = -1;
    std::int32_t y1 = -1;

    bool empty() const { return x0 > x1 || y0 > y1; }
    std::size_t cells() const
    {
        return empty() ? 0 : static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1);
    }
    bool contains(const CellRange& other) const
    {
        return other.empty() || (!empty() && other.x0 >= x0 && other.x1 <= x1 && other.y0 >= y0 && other.y1 <= y1);
    }
    bool meets(const CellRange& other) const
    {
        return !empty() && !other.empty() && other.x0 <= x1 && x0 <= other.x1 && other.y0 <= y1 && y0 <= other.y1;
    }
};

// The smallest block holding both.
CellRange spanOf(const CellRange& a, const CellRange& b);

class CellGrid {
public:
    // Columns and rows of a layer run from 0 to kMaxIndex; coordinates
    // beyond clamp to the edge cells. One below the largest 32-bit number,
    // so that a loop over cells can step past the last.
    static constexpr std::int32_t kMaxIndex = 0x7FFFFFFE;
    // Listings in all, at most: positions are numbered in 32 bits.
    static constexpr std::size_t kMaxPlacements = 0xFFFFFFFEu;
    // Ranges of at most this many cells are searched cell by cell, larger
    // ones block by block.
    static constexpr std::size_t kFewCells = 16;

    // No layers, nothing listed.
    void clear();

    // Adds a layer of cells 2^exponentX wide and 2^exponentY high, column
    // and row 0 starting at (originX, originY); returns its number.
    std::uint32_t addLayer(double originX, double originY, int exponentX, int exponentY);
    std::uint32_t layers() const { return static_cast<std::uint32_t>(layers_.size()); }

    // The column and row of a coordinate in a layer, clamped to the layer; a
    // NaN maps to 0. Never decreasing in the coordinate.
    std::int32_t column(std::uint32_t layer, double x) const
    {
        return index(x, layers_[layer].originX, layers_[layer].scaleX);
    }
    std::int32_t row(std::uint32_t layer, double y) const
    {
        return index(y, layers_[layer].originY, layers_[layer].scaleY);
    }
    CellRange cellsOf(std::uint32_t layer, double x0, double y0, double x1, double y1) const
    {
        return {column(layer, x0), row(layer, y0), column(layer, x1), row(layer, y1)};
    }
    // The cells that hold the points within half a cell of (x, y): the 2 x 2
    // cells nearest to it (fewer at an edge of the layer).
    CellRange around(std::uint32_t layer, double x, double y) const;

    // Filling: place() every entry in its cells of a layer, entries in
    // increasing order, then finishPlacing() once. Every cell then lists its
    // entries in increasing order. At most kMaxPlacements placements.
    void place(std::uint32_t layer, const CellRange& range, std::uint32_t entry);
    void finishPlacing();

    // Passes visit(entry) for every entry listed in a cell of range that
    // lies outside the block searched, once per such cell, in no particular
    // order. An entry that dead(entry) declares dead is never visited again
    // by any sweep: dead must stay true for an entry once it was true, until
    // the grid is filled anew.
    template <class Dead, class Visit>
    void sweep(std::uint32_t layer, const CellRange& range, const CellRange& searched, Dead dead, Visit visit)
    {
        if (range.empty() || searched.contains(range)) return;
        const Layer& l = layers_[layer];
        if (live(l.begin, dead) >= l.end) return;
        // A few cells are looked up one by one.
        if (range.cells() <= kFewCells) {
            for (std::int32_t y = range.y0; y <= range.y1; ++y) {
                for (std::int32_t x = range.x0; x <= range.x1; ++x) {
                    if (searched.meets({x, y, x, y})) continue;
                    const std::uint64_t key = zOrder(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                    for (std::uint32_t p = live(firstAtLeast(l, key), dead); p < l.end && listings_[p].key == key;
                         p = live(p + 1, dead)) {
                        visit(listings_[p].entry);
                    }
                }
            }
            return;
        }
        // Start at the smallest aligned blocks of which 2 x 2 cover the range.
        int level = 0;
        while ((range.x1 >> level) - (range.x0 >> level) > 1 || (range.y1 >> level) - (range.y0 >> level) > 1) {
            ++level;
        }
        for (std::int32_t by = range.y0 >> level; by <= range.y1 >> level; ++by) {
            for (std::int32_t bx = range.x0 >> level; bx <= range.x1 >> level; ++bx) {
                const std::uint64_t first = zOrder(static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(by))
                                            << (2 * level);
                const std::uint64_t last = first + (std::uint64_t{1} << (2 * level));
                descend(level, static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(by), firstAtLeast(l, first),
                        firstAtLeast(l, last), range, searched, dead, visit);
            }
        }
    }

private:
    struct Layer {
        double originX;
        double originY;
        double scaleX;  // 2^-exponentX: the mapping multiplies exactly
        double scaleY;
        std::uint32_t begin;  // its listings: positions begin .. end
        std::uint32_t end;
        // directory_[directory + d]: the first position whose
        // (key - lowest) >> shift is at least d, for d up to 2^bits, so that
        // a look-up searches a few neighbouring positions instead of the
        // whole layer.
        std::uint64_t lowest;
        std::uint32_t directory;
        int shift;
        int bits;
    };

    // The first position of the layer whose key is at least key.
    std::uint32_t firstAtLeast(const Layer& l, std::uint64_t key) const
    {
        if (key <= l.lowest) return l.begin;
        const std::uint64_t d = (key - l.lowest) >> l.shift;
        if (d >= (std::uint64_t{1} << l.bits)) return l.end;
        const std::uint32_t* slot = directory_.data() + l.directory + d;
        return lowerBound(slot[0], slot[1], key);
    }
    struct Placed {
        std::uint64_t key;
        std::uint32_t entry;
        std::uint32_t layer;
    };

    static std::int32_t index(double v, double origin, double scale, double shift = 0.0)
    {
        const double at = std::floor((v - origin) * scale + shift);
        if (!(at > 0.0)) return 0;
        if (at >= static_cast<double>(kMaxIndex)) return kMaxIndex;
        return static_cast<std::int32_t>(at);
    }

    // The bits of x in the even places, those of y in the odd ones.
    static std::uint64_t spread(std::uint32_t v)
    {
        std::uint64_t x = v;
        x = (x | x << 16) & 0x0000FFFF0000FFFFull;
        x = (x | x << 8) & 0x00FF00FF00FF00FFull;
        x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
        x = (x | x << 2) & 0x3333333333333333ull;
        x = (x | x << 1) & 0x5555555555555555ull;
        return x;
    }
    static std::uint64_t zOrder(std::uint32_t x, std::uint32_t y) { return spread(x) | spread(y) << 1; }

    // The first position from p on whose entry is not dead; dead positions
    // are skipped for good, with their skips shortened on the way.
    template <class Dead>
    std::uint32_t live(std::uint32_t p, Dead& dead)
    {
        const auto size = static_cast<std::uint32_t>(listings_.size());
        std::uint32_t at = p;
        while (at < size) {
            Listing& listing = listings_[at];
            if (listing.skip != at) {
                at = listing.skip;
            } else if (dead(listing.entry)) {
                listing.skip = ++at;
            } else {
                break;
            }
        }
        while (p < at) {
            const std::uint32_t next = listings_[p].skip;
            listings_[p].skip = at;
            p = next;
        }
        return at;
    }

    // The block of 2^level cells on a side at (bx, by), whose listings are
    // the positions lo .. hi.
    template <class Dead, class Visit>
    void descend(int level, std::uint32_t bx, std::uint32_t by, std::uint32_t lo, std::uint32_t hi,
                 const CellRange& range, const CellRange& searched, Dead& dead, Visit& visit)
    {
        const auto side = static_cast<std::int64_t>(1) << level;
        const CellRange block{static_cast<std::int32_t>(bx << level), static_cast<std::int32_t>(by << level),
                              static_cast<std::int32_t>((static_cast<std::int64_t>(bx) << level) + side - 1),
                              static_cast<std::int32_t>((static_cast<std::int64_t>(by) << level) + side - 1)};
        if (!range.meets(block) || searched.contains(block)) return;
        std::uint32_t p = live(lo, dead);
        if (p >= hi) return;
        if (level == 0 || (range.contains(block) && !searched.meets(block))) {
            for (; p < hi; p = live(p + 1, dead)) visit(listings_[p].entry);
            return;
        }
        const std::uint64_t first = zOrder(bx, by) << (2 * level);
        const std::uint64_t quarter = std::uint64_t{1} << (2 * (level - 1));
        std::uint32_t from = p;
        for (std::uint32_t child = 0; child < 4; ++child) {
            const std::uint32_t to = child == 3 ? hi : lowerBound(from, hi, first + (child + 1) * quarter);
            if (from < to) {
                descend(level - 1, 2 * bx + (child & 1), 2 * by + (child >> 1), from, to, range, searched, dead,
                        visit);
            }
            from = to;
        }
    }

    std::vector<Layer> layers_;
    std::vector<Placed> placed_;     // while filling
    std::vector<Placed> sorting_;    // the other half of the sort
    // What a position holds, side by side so that a look at a position
    // touches one cache line.
    struct Listing {
        std::uint64_t key;   // the Z-order key of the cell in its layer
        std::uint32_t entry;
        std::uint32_t skip;  // the position itself, or a later one to go on from
    };
    std::uint32_t lowerBound(std::uint32_t lo, std::uint32_t hi, std::uint64_t key) const
    {
        const auto first = listings_.begin();
        return static_cast<std::uint32_t>(
            std::lower_bound(first + lo, first + hi, key,
                             [](const Listing& l, std::uint64_t k) { return l.key < k; }) -
            first);
    }
    std::vector<Listing> listings_;  // per position
    std::vector<std::uint32_t> directory_;
};

}  // namespace corvane

#endif  // CORVANE_QUERY_CELL_GRID_H
