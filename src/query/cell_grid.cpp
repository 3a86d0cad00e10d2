#include "query/cell_grid.h"

#include <algorithm>
#include <cmath>

namespace corvane {

// Columns and rows per grid, at most. It keeps the rounding of the cell
// mapping far below the margin that the distance passes leave: a column
// number below 2^20 is off by less than 2^-30 of a cell.
constexpr double kMaxSide = 1 << 20;

CellRange spanOf(const CellRange& a, const CellRange& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void CellGrid::layout(double minX, double minY, double maxX, double maxY, double minCell, std::size_t maxCells)
{
    const double width = maxX - minX;
    const double height = maxY - minY;
    const double most = static_cast<double>(std::max<std::size_t>(maxCells, 1));
    double size = std::max({minCell, std::sqrt(width * height / most), std::max(width, height) / most});
    if (!(size > 0.0) || !std::isfinite(size)) size = std::max({width, height, 1.0});
    // A few doublings at most: the start already allows about maxCells cells.
    const auto fits = [&](double cell) {
        const double columns = std::floor(width / cell) + 1.0;
        const double rows = std::floor(height / cell) + 1.0;
        return columns * rows <= most && columns <= kMaxSide && rows <= kMaxSide;
    };
    while (!fits(size)) size *= 2.0;
    minX_ = minX;
    minY_ = minY;
    cellSize_ = size;
    inverse_ = 1.0 / size;
    columns_ = static_cast<std::int32_t>(std::floor(width / size) + 1.0);
    rows_ = static_cast<std::int32_t>(std::floor(height / size) + 1.0);
    const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    cells_.assign(cells, Cell{0, 0});
    entries_.clear();
}

CellRange CellGrid::around(std::int32_t x, std::int32_t y) const
{
    return {std::max(x - 1, 0), std::max(y - 1, 0), std::min(x + 1, columns_ - 1), std::min(y + 1, rows_ - 1)};
}

void CellGrid::count(const CellRange& range)
{
    for (std::int32_t y = range.y0; y <= range.y1; ++y) {
        for (std::int32_t x = range.x0; x <= range.x1; ++x) ++cells_[cellIndex(x, y)].size;
    }
}

void CellGrid::startPlacing()
{
    std::uint32_t total = 0;
    for (Cell& c : cells_) {
        c.start = total;
        total += c.size;
        c.size = 0;
    }
    entries_.resize(total);
}

void CellGrid::place(const CellRange& range, std::uint32_t entry)
{
    for (std::int32_t y = range.y0; y <= range.y1; ++y) {
        for (std::int32_t x = range.x0; x <= range.x1; ++x) {
            Cell& c = cells_[cellIndex(x, y)];
            entries_[c.start + c.size++] = entry;
        }
    }
}

}  // namespace corvane
