#include "query/cell_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace corvane {
namespace {

// Random blocks of cells listed in two layers, swept over random ranges
// with random searched blocks, small ones (looked up cell by cell) and large
// ones (searched block by block), while more and more entries die: every
// sweep must visit exactly the live entries once per listed cell of the
// range outside the searched block.
TEST(CellGrid, SweepVisitsTheLiveEntriesOfTheCellsOutsideTheSearchedBlock)
{
    std::mt19937 random(11);
    const auto below = [&](int n) { return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n)); };
    const auto block = [&](int side, int most) {
        const std::int32_t x = below(side);
        const std::int32_t y = below(side);
        return CellRange{x, y, x + below(most), y + below(most)};
    };
    for (int round = 0; round < 20; ++round) {
        const int side = round % 2 == 0 ? 40 : 3000;
        CellGrid grid;
        grid.clear();
        const std::uint32_t layers[] = {grid.addLayer(0.0, 0.0, 0, 0), grid.addLayer(0.0, 0.0, 3, 1)};
        struct Listed {
            std::uint32_t layer;
            CellRange cells;
        };
        std::vector<Listed> listed;
        for (std::uint32_t e = 0; e < 600; ++e) {
            listed.push_back({layers[below(2)], block(side, 3)});
            grid.place(listed.back().layer, listed.back().cells, e);
        }
        grid.finishPlacing();
        std::vector<bool> dead(listed.size(), false);
        for (int sweep = 0; sweep < 200; ++sweep) {
            for (int k = 0; k < 3; ++k) dead[static_cast<std::size_t>(below(600))] = true;
            const std::uint32_t layer = layers[below(2)];
            const CellRange range = block(side, sweep % 3 == 0 ? side : 4);
            const CellRange searched = sweep % 4 == 0 ? CellRange{} : block(side, side / 2);
            std::vector<std::uint32_t> visited;
            grid.sweep(layer, range, searched, [&](std::uint32_t e) { return dead[e]; },
                       [&](std::uint32_t e) { visited.push_back(e); });
            std::vector<std::uint32_t> expected;
            for (std::uint32_t e = 0; e < listed.size(); ++e) {
                if (dead[e] || listed[e].layer != layer) continue;
                const CellRange& c = listed[e].cells;
                for (std::int32_t y = c.y0; y <= c.y1; ++y) {
                    for (std::int32_t x = c.x0; x <= c.x1; ++x) {
                        const CellRange cell{x, y, x, y};
                        if (range.contains(cell) && !searched.contains(cell)) expected.push_back(e);
                    }
                }
            }
            std::sort(visited.begin(), visited.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(visited, expected) << "round " << round << " sweep " << sweep;
        }
    }
}

TEST(CellGrid, MappingNeverDecreasesAndClampsToTheLayer)
{
    CellGrid grid;
    const std::uint32_t layer = grid.addLayer(-8.0, 4.0, 2, -1);
    EXPECT_EQ(grid.column(layer, -8.0), 0);
    EXPECT_EQ(grid.column(layer, -3.9), 1);
    EXPECT_EQ(grid.row(layer, 4.5), 1);
    EXPECT_EQ(grid.column(layer, -1e30), 0);
    EXPECT_EQ(grid.column(layer, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(grid.column(layer, 1e300), CellGrid::kMaxIndex);
    EXPECT_EQ(grid.column(layer, std::numeric_limits<double>::infinity()), CellGrid::kMaxIndex);
    std::int32_t last = 0;
    for (double x = -20.0; x < 1e12; x += std::fabs(x) * 0.7 + 1.0) {
        EXPECT_GE(grid.column(layer, x), last) << x;
        last = grid.column(layer, x);
    }
    // Half a cell on each side, clamped at the edges.
    const CellRange inside = grid.around(layer, 0.5, 4.0);
    EXPECT_EQ(inside.x0, 1);
    EXPECT_EQ(inside.x1, 2);
    EXPECT_EQ(inside.y0, 0);
    EXPECT_EQ(inside.y1, 0);
    const CellRange edge = grid.around(layer, 1e300, -1e300);
    EXPECT_EQ(edge.x0, CellGrid::kMaxIndex);
    EXPECT_EQ(edge.x1, CellGrid::kMaxIndex);
    EXPECT_EQ(edge.y1, 0);
}

}  // namespace
}  // namespace corvane
