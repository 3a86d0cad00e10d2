// A uniform grid of square cells over a rectangle of the plane, listing for
// every cell the bucket entries placed in it. The merge passes use it to find
// the few entries that can meet a survivor instead of comparing all of them.
//
// Coordinates map to cells in double precision by a mapping that never
// decreases: a <= b gives column(a) <= column(b). The merge passes rest their
// exactness on that alone (see defect_merge.cpp).
#ifndef CORVANE_QUERY_CELL_GRID_H
#define CORVANE_QUERY_CELL_GRID_H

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
    bool contains(std::int32_t x, std::int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    bool contains(const CellRange& other) const
    {
        return other.empty() || (!empty() && other.x0 >= x0 && other.x1 <= x1 && other.y0 >= y0 && other.y1 <= y1);
    }
};

// The smallest block holding both.
CellRange spanOf(const CellRange& a, const CellRange& b);

class CellGrid {
public:
    static constexpr std::size_t kMaxPlacements = 0xFFFFFFFFu;

    // Lays the grid over [minX, maxX] x [minY, maxY] (finite, min <= max)
    // with square cells of at least minCell on a side, made larger where
    // needed so that there are at most maxCells cells. Clears the cells.
    void layout(double minX, double minY, double maxX, double maxY, double minCell, std::size_t maxCells);

    double cellSize() const { return cellSize_; }

    // The column and row of a coordinate, clamped to the grid; a NaN maps to
    // column 0. Never decreasing in the coordinate.
    std::int32_t column(double x) const { return index(x, minX_, columns_); }
    std::int32_t row(double y) const { return index(y, minY_, rows_); }
    CellRange cellsOf(double x0, double y0, double x1, double y1) const
    {
        return {column(x0), row(y0), column(x1), row(y1)};
    }
    // The cells within one cell of (x, y).
    CellRange around(std::int32_t x, std::int32_t y) const;

    // Filling: count() every entry's range, then place() them all again in
    // the same order. Entries placed in increasing order keep every cell's
    // list in increasing order. At most kMaxPlacements placements in all.
    void count(const CellRange& range);
    void startPlacing();
    void place(const CellRange& range, std::uint32_t entry);

    // The entries of cell (x, y), from first to last. Entries that drop(entry)
    // refuses are taken out of the cell for good, the others are passed to
    // visit(entry) in order.
    template <class Drop, class Visit>
    void sweep(std::int32_t x, std::int32_t y, Drop drop, Visit visit)
    {
        const std::size_t cell = cellIndex(x, y);
        Cell& c = cells_[cell];
        std::uint32_t* const first = entries_.data() + c.start;
        std::uint32_t* const last = first + c.size;
        std::uint32_t* kept = first;
        for (std::uint32_t* at = first; at != last; ++at) {
            if (drop(*at)) continue;
            *kept++ = *at;
            visit(*at);
        }
        c.size = static_cast<std::uint32_t>(kept - first);
    }

    // Every entry of every cell of range once, dropping as sweep does.
    template <class Drop, class Visit>
    void sweep(const CellRange& range, Drop drop, Visit visit)
    {
        for (std::int32_t y = range.y0; y <= range.y1; ++y) {
            for (std::int32_t x = range.x0; x <= range.x1; ++x) sweep(x, y, drop, visit);
        }
    }

private:
    std::int32_t index(double v, double origin, std::int32_t count) const
    {
        const double at = std::floor((v - origin) * inverse_);
        if (!(at > 0.0)) return 0;
        if (at >= static_cast<double>(count - 1)) return count - 1;
        return static_cast<std::int32_t>(at);
    }
    std::size_t cellIndex(std::int32_t x, std::int32_t y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x);
    }

    double minX_ = 0.0;
    double minY_ = 0.0;
    double cellSize_ = 1.0;
    double inverse_ = 1.0;
    std::int32_t columns_ = 1;
    std::int32_t rows_ = 1;
    // A cell lists entries_[start .. start + size), side by side so that a
    // look at a cell touches one cache line.
    struct Cell {
        std::uint32_t start;
        std::uint32_t size;
    };
    std::vector<Cell> cells_;
    std::vector<std::uint32_t> entries_;
};

}  // namespace corvane

#endif  // CORVANE_QUERY_CELL_GRID_H
