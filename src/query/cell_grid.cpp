#include "query/cell_grid.h"

#include <algorithm>
#include <cmath>

namespace corvane {

CellRange spanOf(const CellRange& a, const CellRange& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void CellGrid::clear()
{
    layers_.clear();
    placed_.clear();
    listings_.clear();
    directory_.clear();
}

std::uint32_t CellGrid::addLayer(double originX, double originY, int exponentX, int exponentY)
{
    layers_.push_back({originX, originY, std::ldexp(1.0, -exponentX), std::ldexp(1.0, -exponentY), 0, 0, 0, 0, 0, 0});
    return static_cast<std::uint32_t>(layers_.size() - 1);
}

CellRange CellGrid::around(std::uint32_t layer, double x, double y) const
{
    const Layer& l = layers_[layer];
    return {index(x, l.originX, l.scaleX, -0.5), index(y, l.originY, l.scaleY, -0.5),
            index(x, l.originX, l.scaleX, 0.5), index(y, l.originY, l.scaleY, 0.5)};
}

void CellGrid::place(std::uint32_t layer, const CellRange& range, std::uint32_t entry)
{
    for (std::int32_t y = range.y0; y <= range.y1; ++y) {
        for (std::int32_t x = range.x0; x <= range.x1; ++x) {
            placed_.push_back({zOrder(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), entry, layer});
        }
    }
}

// Directory slots per layer, at most 2^kMaxDirectoryBits.
constexpr int kMaxDirectoryBits = 22;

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
    std::size_t at = 0;
    directory_.clear();
    for (std::uint32_t layer = 0; layer < layers_.size(); ++layer) {
        Layer& l = layers_[layer];
        l.begin = static_cast<std::uint32_t>(at);
        while (at < n && placed_[at].layer == layer) ++at;
        l.end = static_cast<std::uint32_t>(at);
        // About one position per directory slot, over the keys in use.
        l.lowest = l.end > l.begin ? listings_[l.begin].key : 0;
        const std::uint64_t top = l.end > l.begin ? listings_[l.end - 1].key - l.lowest : 0;
        int keyBits = 0;
        while (keyBits < 64 && (top >> keyBits) != 0) ++keyBits;
        int bits = 0;
        while (bits < kMaxDirectoryBits && (std::size_t{1} << bits) < l.end - l.begin) ++bits;
        l.bits = std::min(bits, keyBits);
        l.shift = keyBits - l.bits;
        l.directory = static_cast<std::uint32_t>(directory_.size());
        const std::size_t slots = (std::size_t{1} << l.bits) + 1;
        std::uint32_t p = l.begin;
        for (std::size_t d = 0; d < slots; ++d) {
            while (p < l.end && ((listings_[p].key - l.lowest) >> l.shift) < d) ++p;
            directory_.push_back(p);
        }
    }
    placed_.clear();
}

}  // namespace corvane
