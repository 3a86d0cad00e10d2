#include "query/cell_grid.h"

#include <algorithm>
#include <cmath>

namespace corvane {

// Why the columns never decrease. For v >= 0 the offset is
// floor(v * 2^-exponent) below 2^(exponent + 21), which stays below 2^21;
// from there on it is 2^21 * (e - exponent - 20) plus the top 21 bits of the
// mantissa, with e the binade of v: within a binade it grows with the
// mantissa, from one binade to the next by at least one (the first binade
// begins at 2^21), and binades past 128 (no sum of two floats reaches them)
// and infinity take the offsets above all others. Negative values take the
// columns below the middle in the mirrored order; -0.0 is not below 0, so it
// takes the column of +0.0.
CellAxis::CellAxis(int exponent)
    : exponent_(std::clamp(exponent, kFinest, kCoarsest)),
      limit_(std::ldexp(1.0, exponent_ + kBinadeBits)),
      scale_(std::ldexp(1.0, -exponent_))
{
}

void CellGrid::clear()
{
    layers_.clear();
    placed_.clear();
    listings_.clear();
    table_.clear();
    bits_.clear();
    occupied_.clear();
}

std::uint32_t CellGrid::addLayer()
{
    layers_.emplace_back();
    return static_cast<std::uint32_t>(layers_.size() - 1);
}

void CellGrid::place(std::uint32_t layer, const CellRange& range, std::uint32_t entry)
{
    Layer& l = layers_[layer];
    l.extent = spanOf(l.extent, range);
    for (std::uint32_t y = range.y0; y <= range.y1; ++y) {
        for (std::uint32_t x = range.x0; x <= range.x1; ++x) placed_.push_back({zOrder(x, y), entry, layer});
    }
}

void CellGrid::finishPlacing()
{
    // A stable radix sort on the key, then on the layer: the listings come
    // in increasing entry order, and so they stay within every cell.
    // Digits of 11 bits, or of 8 for a few listings, whose counts would
    // cost more than their moves.
    const int digitBits = placed_.size() < 4096 ? 8 : 11;
    const std::size_t digits = std::size_t{1} << digitBits;
    // Digits that are the same in every key need no pass.
    std::uint64_t varying = 0;
    for (const Placed& p : placed_) varying |= p.key ^ placed_[0].key;
    sorting_.resize(placed_.size());
    std::vector<std::uint32_t> counts;
    const auto pass = [&](auto digitOf, std::size_t values) {
        counts.assign(values + 1, 0);
        for (const Placed& p : placed_) ++counts[digitOf(p) + 1];
        for (std::size_t d = 1; d <= values; ++d) counts[d] += counts[d - 1];
        for (const Placed& p : placed_) sorting_[counts[digitOf(p)]++] = p;
        placed_.swap(sorting_);
    };
    for (int shift = 0; shift < 64 && (varying >> shift) != 0; shift += digitBits) {
        if (((varying >> shift) & (digits - 1)) == 0) continue;
        pass([shift, digits](const Placed& p) { return static_cast<std::size_t>((p.key >> shift) & (digits - 1)); },
             digits);
    }
    if (layers_.size() > 1) pass([](const Placed& p) { return static_cast<std::size_t>(p.layer); }, layers_.size());

    const std::size_t n = placed_.size();
    listings_.resize(n);
    for (std::size_t k = 0; k < n; ++k) listings_[k] = {placed_[k].key, placed_[k].entry, static_cast<std::uint32_t>(k)};
    // Each layer's blocks in a hash table of at least twice as many slots.
    std::size_t at = 0;
    std::size_t tableSize = 0;
    std::size_t bitWords = 0;
    for (std::uint32_t layer = 0; layer < layers_.size(); ++layer) {
        Layer& l = layers_[layer];
        l.begin = static_cast<std::uint32_t>(at);
        std::size_t blocks = 0;
        for (; at < n && placed_[at].layer == layer; ++at) {
            if (at == l.begin || (placed_[at].key >> kBlockBits) != (placed_[at - 1].key >> kBlockBits)) ++blocks;
        }
        l.end = static_cast<std::uint32_t>(at);
        std::size_t slots = 1;
        while (slots < 2 * blocks) slots *= 2;
        l.table = static_cast<std::uint32_t>(tableSize);
        l.mask = static_cast<std::uint32_t>(slots - 1);
        tableSize += slots;
        l.bits = static_cast<std::uint32_t>(bitWords);
        l.bitMask = static_cast<std::uint32_t>(std::max<std::size_t>(64, 2 * slots) - 1);
        bitWords += (std::size_t{l.bitMask} + 1) / 64;
    }
    table_.assign(tableSize, Slot{0, 0});
    bits_.assign(bitWords, 0);
    occupied_.assign(std::size_t{kMapSide} * kMapWords * layers_.size(), 0);
    for (std::uint32_t layer = 0; layer < layers_.size(); ++layer) {
        Layer& l = layers_[layer];
        l.occupied = kMapSide * kMapWords * layer;
        if (l.extent.empty()) continue;
        l.scaleX = (std::uint64_t{kMapSide} << 32) / (std::uint64_t{l.extent.x1} - l.extent.x0 + 1);
        l.scaleY = (std::uint64_t{kMapSide} << 32) / (std::uint64_t{l.extent.y1} - l.extent.y0 + 1);
        std::uint64_t* rows = occupied_.data() + l.occupied;
        for (std::uint32_t p = l.begin; p < l.end; ++p) {
            const std::uint64_t key = listings_[p].key;
            const std::uint32_t bx = blockOf(unspread(key) - l.extent.x0, l.scaleX);
            const std::uint32_t by = blockOf(unspread(key >> 1) - l.extent.y0, l.scaleY);
            rows[by * kMapWords + (bx >> 6)] |= std::uint64_t{1} << (bx & 63);
        }
    }
    for (const Layer& l : layers_) {
        for (std::uint32_t p = l.begin; p < l.end; ++p) {
            const std::uint64_t key = listings_[p].key;
            if (p != l.begin && (key >> kBlockBits) == (listings_[p - 1].key >> kBlockBits)) continue;
            const std::uint64_t hash = hashOf(key);
            std::uint32_t s = slotOf(hash, l.mask);
            while (table_[l.table + s].first != 0) s = (s + 1) & l.mask;
            table_[l.table + s] = {tagOf(hash), p + 1};
            const std::uint32_t bit = static_cast<std::uint32_t>(hash >> 16) & l.bitMask;
            bits_[l.bits + (bit >> 6)] |= std::uint64_t{1} << (bit & 63);
        }
    }
    placed_.clear();
}

}  // namespace corvane
