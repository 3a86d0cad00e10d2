// A sparse grid of cells in layers, listing for every cell the entries placed
// in it. The merge passes use it to find the few entries that can meet a
// survivor instead of comparing all of them.
//
// Coordinates map to columns by CellAxis, one mapping of every double onto
// 0 .. 2^31 - 1 that never decreases: a <= b gives column(a) <= column(b).
// The merge passes rest their exactness on that alone (see defect_merge.cpp);
// how well the columns fit the panel decides only how fast they run. Near
// zero the columns are cells of a fixed width; beyond, every binade of the
// doubles is cut into the same number of cells, so that far-off coordinates
// get cells of their own scale instead of crowding into one, whatever floats a
// panel holds.
//
// A layer lists entries by cells of its own, blocks of columns and rows (a
// power of two of them on each side), so that small boxes, large boxes and
// long thin boxes each get cells of their own shape. Only cells that hold
// entries take memory: the listings of a layer are kept in Z order (the bits
// of column and row interleaved), which makes every aligned block of
// 2^k x 2^k cells one run of the listing, so that a search over a large
// block of cells descends only into blocks that hold something; a hash table
// per layer finds the run of a block of 4 x 4 cells, within which the cell's
// run is near.
#ifndef CORVANE_QUERY_CELL_GRID_H
#define CORVANE_QUERY_CELL_GRID_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane {

// The columns of one axis: cells 2^exponent wide for |v| < 2^(exponent + 21),
// beyond that 2^21 cells to every binade [2^e, 2^(e + 1)) of |v| (cells of
// 2^(e - 21), four float spacings), up to e = 128, past which every float
// sum lies; infinities take the outermost columns.
class CellAxis {
public:
    static constexpr int kBinadeBits = 21;
    // With kFinest, every nonzero float lies beyond the fixed-width cells:
    // the columns follow the floats' own spacing everywhere.
    static constexpr int kFinest = -170;
    static constexpr int kCoarsest = 130;

    CellAxis() : CellAxis(kFinest) {}
    explicit CellAxis(int exponent);

    // NaN maps to 0; callers never map one.
    std::uint32_t operator()(double v) const
    {
        const double a = v < 0.0 ? -v : v;
        std::int64_t offset;
        if (a < limit_) {
            offset = static_cast<std::int64_t>(a * scale_);
        } else if (a <= kMaxFinite) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &a, sizeof bits);
            const int e = static_cast<int>(bits >> 52) - 1023;
            // floor(a * 2^(21 - e)) is 2^21 plus the top 21 bits of the
            // mantissa. No sum of two floats reaches 2^129.
            offset = e > 128 ? kHalf - 2
                             : (static_cast<std::int64_t>(e - exponent_ - kBinadeBits + 1) << kBinadeBits) +
                                   static_cast<std::int64_t>((bits & kMantissa) >> (52 - kBinadeBits));
        } else {
            offset = kHalf - 1;  // infinity (and NaN)
        }
        return static_cast<std::uint32_t>(v >= 0.0 ? kHalf + offset : kHalf - 1 - offset);
    }

private:
    static constexpr std::int64_t kHalf = std::int64_t{1} << 30;
    static constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
    static constexpr double kMaxFinite = 1.7976931348623157e308;
    int exponent_;
    double limit_;  // 2^(exponent + 21)
    double scale_;  // 2^-exponent: the product is exact
};

// A block of cells, both ends included; empty when x0 > x1 or y0 > y1.
struct CellRange {
    std::uint32_t x0 = 1;
    std::uint32_t y0 = 1;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;

    bool empty() const { return x0 > x1 || y0 > y1; }
    std::size_t cells() const
    {
        return empty() ? 0 : (std::size_t{x1} - x0 + 1) * (std::size_t{y1} - y0 + 1);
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
inline CellRange spanOf(const CellRange& a, const CellRange& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The cells in both.
inline CellRange commonOf(const CellRange& a, const CellRange& b)
{
    if (!a.meets(b)) return {};
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

class CellGrid {
public:
    // Listings in all, at most: positions are numbered in 32 bits.
    static constexpr std::size_t kMaxPlacements = 0xFFFFFFFEu;
    // Ranges of at most this many cells are looked up cell by cell, larger
    // ones searched block by block.
    static constexpr std::size_t kFewCells = 16;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // No layers, nothing listed.
    void clear();
    // Adds a layer; returns its number.
    std::uint32_t addLayer();
    std::uint32_t layers() const { return static_cast<std::uint32_t>(layers_.size()); }
    // The smallest block that holds every cell of the layer that lists
    // something; empty for a layer that lists nothing.
    const CellRange& extent(std::uint32_t layer) const { return layers_[layer].extent; }

    // Filling: place() every entry in its cells of a layer, entries in
    // increasing order, then finishPlacing() once. Every cell then lists its
    // entries in increasing order. At most kMaxPlacements placements.
    void place(std::uint32_t layer, const CellRange& range, std::uint32_t entry);
    void finishPlacing();

    // False when no cell of range lists anything, as a map of the layer's
    // extent cut into kMapSide x kMapSide blocks tells: a look or a few into
    // a small array.
    bool mayHold(std::uint32_t layer, const CellRange& range) const
    {
        const Layer& l = layers_[layer];
        const CellRange r = commonOf(range, l.extent);
        if (r.empty()) return false;
        const std::uint64_t* map = occupied_.data() + l.occupied;
        const std::uint32_t bx0 = blockOf(r.x0 - l.extent.x0, l.scaleX);
        const std::uint32_t bx1 = blockOf(r.x1 - l.extent.x0, l.scaleX);
        const std::uint32_t by0 = blockOf(r.y0 - l.extent.y0, l.scaleY);
        const std::uint32_t by1 = blockOf(r.y1 - l.extent.y0, l.scaleY);
        // A large range is left to the search.
        if ((by1 - by0 + 1) * ((bx1 >> 6) - (bx0 >> 6) + 1) > kMapWordsSearched) return true;
        for (std::uint32_t by = by0; by <= by1; ++by) {
            const std::uint64_t* row = map + by * kMapWords;
            for (std::uint32_t w = bx0 >> 6; w <= bx1 >> 6; ++w) {
                std::uint64_t mask = ~std::uint64_t{0};
                if (w == bx0 >> 6) mask &= ~std::uint64_t{0} << (bx0 & 63);
                if (w == bx1 >> 6) mask &= ~std::uint64_t{0} >> (63 - (bx1 & 63));
                if ((row[w] & mask) != 0) return true;
            }
        }
        return false;
    }

    // The entries of one cell, in increasing order: a cursor stands at a
    // position of the listing, or at kNone when the cell has no more.
    struct Cursor {
        std::uint32_t at = kNone;
        std::uint32_t end = 0;  // the end of the layer's listings
        std::uint64_t key = 0;
    };

    // A cursor at the first entry of cell (x, y) of the layer that is at
    // least from and not dead. An entry that dead(entry) declares dead is skipped,
    // here and in every later search: dead must stay true for an entry once
    // it was true, until the grid is filled anew.
    template <class Dead>
    Cursor open(std::uint32_t layer, std::uint32_t x, std::uint32_t y, std::uint32_t from, Dead& dead)
    {
        Cursor c;
        const Layer& l = layers_[layer];
        if (l.begin == l.end) return c;
        c.key = zOrder(x, y);
        c.end = l.end;
        if (!mayHold(l, c.key)) return c;
        const std::uint32_t first = find(l, c.key);
        if (first == kNone) return c;
        // The run's entries increase: gallop to the first at least from.
        std::uint32_t lo = first;
        std::uint32_t step = 1;
        while (lo < l.end && listings_[lo].key == c.key && listings_[lo].entry < from) {
            const std::uint32_t next = lo + step;
            if (next < l.end && listings_[next].key == c.key && listings_[next].entry < from) {
                lo = next + 1;
                step *= 2;
            } else {
                ++lo;
                step = 1;
            }
        }
        c.at = lo;
        settle(c, dead);
        return c;
    }

    // Moves the cursor to the cell's next live entry.
    template <class Dead>
    void advance(Cursor& c, Dead& dead)
    {
        ++c.at;
        settle(c, dead);
    }

    std::uint32_t entryAt(const Cursor& c) const { return listings_[c.at].entry; }

    // Passes visit(entry) for every live entry listed in a cell of range
    // that lies outside the block searched, once per such cell, in no
    // particular order. Dead entries are skipped as by open.
    template <class Dead, class Visit>
    void sweep(std::uint32_t layer, const CellRange& range, const CellRange& searched, Dead dead, Visit visit)
    {
        if (range.empty() || searched.contains(range)) return;
        const Layer& l = layers_[layer];
        if (live(l.begin, dead) >= l.end) return;
        if (range.cells() <= kFewCells) {
            for (std::uint32_t y = range.y0; y <= range.y1; ++y) {
                for (std::uint32_t x = range.x0; x <= range.x1; ++x) {
                    if (searched.meets({x, y, x, y})) continue;
                    for (Cursor c = open(layer, x, y, 0, dead); c.at != kNone; advance(c, dead)) visit(entryAt(c));
                }
            }
            return;
        }
        // Z order never decreases in either coordinate: the listings of the
        // range lie between the keys of its corners.
        const std::uint32_t lo = lowerBound(l.begin, l.end, zOrder(range.x0, range.y0));
        const std::uint32_t hi = lowerBound(lo, l.end, zOrder(range.x1, range.y1) + 1);
        if (live(lo, dead) >= hi) return;
        // Start at the smallest aligned blocks of which 2 x 2 cover the range.
        int level = 0;
        while ((range.x1 >> level) - (range.x0 >> level) > 1 || (range.y1 >> level) - (range.y0 >> level) > 1) {
            ++level;
        }
        for (std::uint32_t by = range.y0 >> level; by <= range.y1 >> level; ++by) {
            for (std::uint32_t bx = range.x0 >> level; bx <= range.x1 >> level; ++bx) {
                const std::uint64_t first = zOrder(bx, by) << (2 * level);
                const std::uint64_t last = first + (std::uint64_t{1} << (2 * level));
                descend(level, bx, by, lowerBound(lo, hi, first), lowerBound(lo, hi, last), range, searched, dead,
                        visit);
            }
        }
    }

private:
    struct Layer {
        std::uint32_t begin = 0;  // its listings: positions begin .. end
        std::uint32_t end = 0;
        CellRange extent;
        // Its hash table of blocks: table_[table .. table + mask].
        std::uint32_t table = 0;
        std::uint32_t mask = 0;
        // Its bitmap of blocks: bits 0 .. bitMask of bits_[bits ..].
        std::uint32_t bits = 0;
        std::uint32_t bitMask = 0;
        // Its map of occupied blocks of the extent, kMapSide rows of kMapSide
        // bits from occupied_[occupied]; a cell's block is its offset in the
        // extent times scale / 2^32.
        std::uint32_t occupied = 0;
        std::uint64_t scaleX = 0;
        std::uint64_t scaleY = 0;
    };
    static constexpr std::uint32_t kMapSide = 128;
    static constexpr std::uint32_t kMapWords = kMapSide / 64;
    static constexpr std::uint32_t kMapWordsSearched = 64;
    static std::uint32_t blockOf(std::uint32_t offset, std::uint64_t scale)
    {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>((offset * scale) >> 32, kMapSide - 1));
    }
    struct Slot {
        std::uint32_t tag;
        std::uint32_t first;  // the first position of a block's listings plus 1, or 0 for a free slot
    };
    struct Placed {
        std::uint64_t key;
        std::uint32_t entry;
        std::uint32_t layer;
    };
    // What a position holds, side by side so that a look at a position
    // touches one cache line.
    struct Listing {
        std::uint64_t key;   // the Z-order key of the cell in its layer
        std::uint32_t entry;
        std::uint32_t skip;  // the position itself, or a later one to go on from
    };

    // The hash of a block of 4 x 4 cells (the keys that agree but for their
    // lowest kBlockBits bits): a slot and a tag.
    static constexpr int kBlockBits = 4;
    static std::uint64_t hashOf(std::uint64_t key) { return (key >> kBlockBits) * 0x9E3779B97F4A7C15ull; }
    static std::uint32_t slotOf(std::uint64_t hash, std::uint32_t mask)
    {
        return static_cast<std::uint32_t>(hash >> 40) & mask;
    }
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }

    // False when the cell's block lists nothing: one bit per block (hashed)
    // in a bitmap four times as large as the blocks, so that most cells that
    // hold nothing cost one look into a small array.
    bool mayHold(const Layer& l, std::uint64_t key) const
    {
        const std::uint32_t bit = static_cast<std::uint32_t>(hashOf(key) >> 16) & l.bitMask;
        return (bits_[l.bits + (bit >> 6)] >> (bit & 63)) & 1u;
    }

    // The first position of the cell's run, or kNone.
    std::uint32_t find(const Layer& l, std::uint64_t key) const
    {
        const std::uint64_t hash = hashOf(key);
        const std::uint32_t tag = tagOf(hash);
        std::uint32_t first = kNone;
        for (std::uint32_t s = slotOf(hash, l.mask);; s = (s + 1) & l.mask) {
            const Slot& slot = table_[l.table + s];
            if (slot.first == 0) return kNone;
            if (slot.tag == tag && (listings_[slot.first - 1].key >> kBlockBits) == (key >> kBlockBits)) {
                first = slot.first - 1;
                break;
            }
        }
        // The block's listings are contiguous and ordered by key: gallop to
        // the cell's.
        std::uint32_t lo = first;
        std::uint32_t step = 1;
        while (lo < l.end && listings_[lo].key < key) {
            const std::uint32_t next = lo + step;
            if (next < l.end && listings_[next].key < key) {
                lo = next + 1;
                step *= 2;
            } else {
                ++lo;
                step = 1;
            }
        }
        return lo < l.end && listings_[lo].key == key ? lo : kNone;
    }

    // From c.at on: the first live position of the cell, or kNone.
    template <class Dead>
    void settle(Cursor& c, Dead& dead)
    {
        c.at = live(c.at, dead);
        if (c.at >= c.end || listings_[c.at].key != c.key) c.at = kNone;
    }

    // The inverse of spread: the bits in the even places.
    static std::uint32_t unspread(std::uint64_t x)
    {
        x &= 0x5555555555555555ull;
        x = (x | x >> 1) & 0x3333333333333333ull;
        x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Full;
        x = (x | x >> 4) & 0x00FF00FF00FF00FFull;
        x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
        x = (x | x >> 16) & 0x00000000FFFFFFFFull;
        return static_cast<std::uint32_t>(x);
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
        const std::uint64_t side = std::uint64_t{1} << level;
        const CellRange block{static_cast<std::uint32_t>(std::uint64_t{bx} << level),
                              static_cast<std::uint32_t>(std::uint64_t{by} << level),
                              static_cast<std::uint32_t>((std::uint64_t{bx} << level) + side - 1),
                              static_cast<std::uint32_t>((std::uint64_t{by} << level) + side - 1)};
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

    std::uint32_t lowerBound(std::uint32_t lo, std::uint32_t hi, std::uint64_t key) const
    {
        const auto first = listings_.begin();
        return static_cast<std::uint32_t>(
            std::lower_bound(first + lo, first + hi, key,
                             [](const Listing& l, std::uint64_t k) { return l.key < k; }) -
            first);
    }

    std::vector<Layer> layers_;
    std::vector<Placed> placed_;     // while filling
    std::vector<Placed> sorting_;    // the other half of the sort
    std::vector<Listing> listings_;  // per position
    std::vector<Slot> table_;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> occupied_;
};

}  // namespace corvane

#endif  // CORVANE_QUERY_CELL_GRID_H
