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
    keys_.clear();
    entries_.clear();
    skip_.clear();
}

std::uint32_t CellGrid::addLayer(double originX, double originY, int exponentX, int exponentY)
{
    layers_.push_back({originX, originY, std::ldexp(1.0, -exponentX), std::ldexp(1.0, -exponentY), 0, 0});
    return static_cast<std::uint32_t>(layers_.size() - 1);
}

CellRange CellGrid::around(std::uint32_t layer, double x, double y) const
{
    const std::int32_t cx = column(layer, x);
    const std::int32_t cy = row(layer, y);
    return {std::max(cx - 1, 0), std::max(cy - 1, 0), std::min(cx, kMaxIndex - 1) + 1, std::min(cy, kMaxIndex - 1) + 1};
}

void CellGrid::place(std::uint32_t layer, const CellRange& range, std::uint32_t entry)
{
    for (std::int32_t y = range.y0; y <= range.y1; ++y) {
        for (std::int32_t x = range.x0; x <= range.x1; ++x) {
            placed_.push_back({zOrder(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), entry, layer});
        }
    }
}

void CellGrid::finishPlacing()
{
    // A stable radix sort on the key, then on the layer: the listings come
    // in increasing entry order, and so they stay within every cell.
    constexpr int kDigitBits = 11;
    constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
    std::uint64_t used = 0;
    for (const Placed& p : placed_) used |= p.key;
    sorting_.resize(placed_.size());
    std::vector<std::uint32_t> counts;
    const auto pass = [&](auto digitOf, std::size_t digits) {
        counts.assign(digits + 1, 0);
        for (const Placed& p : placed_) ++counts[digitOf(p) + 1];
        for (std::size_t d = 1; d <= digits; ++d) counts[d] += counts[d - 1];
        for (const Placed& p : placed_) sorting_[counts[digitOf(p)]++] = p;
        placed_.swap(sorting_);
    };
    for (int shift = 0; shift < 64 && (used >> shift) != 0; shift += kDigitBits) {
        pass([shift](const Placed& p) { return static_cast<std::size_t>((p.key >> shift) & (kDigits - 1)); },
             kDigits);
    }
    if (layers_.size() > 1) pass([](const Placed& p) { return static_cast<std::size_t>(p.layer); }, layers_.size());

    const std::size_t n = placed_.size();
    keys_.resize(n);
    entries_.resize(n);
    skip_.resize(n + 1);
    for (Layer& l : layers_) l.begin = l.end = 0;
    for (std::size_t k = 0; k < n; ++k) {
        keys_[k] = placed_[k].key;
        entries_[k] = placed_[k].entry;
        skip_[k] = static_cast<std::uint32_t>(k);
    }
    skip_[n] = static_cast<std::uint32_t>(n);
    std::size_t at = 0;
    for (std::uint32_t layer = 0; layer < layers_.size(); ++layer) {
        layers_[layer].begin = static_cast<std::uint32_t>(at);
        while (at < n && placed_[at].layer == layer) ++at;
        layers_[layer].end = static_cast<std::uint32_t>(at);
    }
    placed_.clear();
}

}  // namespace corvane
