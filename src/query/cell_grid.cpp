#include "query/cell_grid.h"

#include <algorithm>
#include <cmath>

namespace corvane {

// Why the columns never decrease. For v >= 0 the offset is
// floor(v * 2^-exponent) below 2^(exponent + 21), which stays below 2^21;
// from there on it is 2^21 * (e - exponent - 20) plus the top 21 bits of the
// mantissa, with e the binade of v: within a binade it grows with the
// mantissa, from one binade to the next by at least one (the first binade
// begins at 2^21), and the clamps at 128 and below the offset of infinity
// keep it from decreasing. Negative values take the columns below the
// middle in the mirrored order, -0.0 the column of +0.0.
CellAxis::CellAxis(int exponent)
    : exponent_(std::clamp(exponent, kFinest, kCoarsest)),
      limit_(std::ldexp(1.0, exponent_ + kBinadeBits)),
      scale_(std::ldexp(1.0, -exponent_))
{
}

CellRange spanOf(const CellRange& a, const CellRange& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

CellRange commonOf(const CellRange& a, const CellRange& b)
{
    if (!a.meets(b)) return {};
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

void CellGrid::clear()
{
    layers_.clear();
    placed_.clear();
    listings_.clear();
    table_.clear();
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
    const auto pass = [&](auto digitOf, std::size_t digits) {
        counts.assign(digits + 1, 0);
        for (const Placed& p : placed_) ++counts[digitOf(p) + 1];
        for (std::size_t d = 1; d <= digits; ++d) counts[d] += counts[d - 1];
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
    // Each layer's runs in a hash table of at least twice as many slots.
    std::size_t at = 0;
    std::size_t tableSize = 0;
    for (std::uint32_t layer = 0; layer < layers_.size(); ++layer) {
        Layer& l = layers_[layer];
        l.begin = static_cast<std::uint32_t>(at);
        std::size_t runs = 0;
        for (; at < n && placed_[at].layer == layer; ++at) {
            if (at == l.begin || placed_[at].key != placed_[at - 1].key) ++runs;
        }
        l.end = static_cast<std::uint32_t>(at);
        std::size_t slots = 1;
        while (slots < 2 * runs) slots *= 2;
        l.table = static_cast<std::uint32_t>(tableSize);
        l.mask = static_cast<std::uint32_t>(slots - 1);
        tableSize += slots;
    }
    table_.assign(tableSize, 0);
    for (const Layer& l : layers_) {
        for (std::uint32_t p = l.begin; p < l.end; ++p) {
            if (p != l.begin && listings_[p].key == listings_[p - 1].key) continue;
            std::uint32_t s = slotOf(listings_[p].key, l.mask);
            while (table_[l.table + s] != 0) s = (s + 1) & l.mask;
            table_[l.table + s] = p + 1;
        }
    }
    placed_.clear();
}

}  // namespace corvane
