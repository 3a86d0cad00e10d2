#include "query/cell_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace corvane {
namespace {

// Random blocks of cells listed in two layers, swept over random ranges
// with random searched blocks, small ones (looked up cell by cell) and large
// ones (searched block by block), while more and more entries die: every
// sweep must visit exactly the live entries once per listed cell of the
// range outside the searched block, and the map of occupied blocks must let
// every range through that lists something.
TEST(CellGrid, SweepVisitsTheLiveEntriesOfTheCellsOutsideTheSearchedBlock)
{
    std::mt19937 random(11);
    const auto below = [&](int n) { return static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(n)); };
    const auto block = [&](int side, int most) {
        const std::uint32_t x = below(side);
        const std::uint32_t y = below(side);
        return CellRange{x, y, x + below(most), y + below(most)};
    };
    for (int round = 0; round < 20; ++round) {
        const int side = round % 2 == 0 ? 40 : 3000;
        CellGrid grid;
        grid.clear();
        const std::uint32_t layers[] = {grid.addLayer(), grid.addLayer()};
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
                for (std::uint32_t y = c.y0; y <= c.y1; ++y) {
                    for (std::uint32_t x = c.x0; x <= c.x1; ++x) {
                        const CellRange cell{x, y, x, y};
                        if (range.contains(cell) && !searched.contains(cell)) expected.push_back(e);
                    }
                }
            }
            std::sort(visited.begin(), visited.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(visited, expected) << "round " << round << " sweep " << sweep;
            // The map of occupied blocks never turns a range away that
            // lists something.
            if (!expected.empty()) {
                EXPECT_TRUE(grid.mayHold(layer, range)) << "round " << round;
            }
        }
    }
}

// A cursor on a cell yields its live entries from a given one on, in
// increasing order, also after entries died between two steps.
TEST(CellGrid, CursorsTakeACellsLiveEntriesInOrder)
{
    std::mt19937 random(5);
    CellGrid grid;
    const std::uint32_t layer = grid.addLayer();
    std::vector<std::vector<std::uint32_t>> cells(4);
    for (std::uint32_t e = 0; e < 2000; ++e) {
        const std::uint32_t x = random() % 4;
        grid.place(layer, {x, 7, x, 7}, e);
        cells[x].push_back(e);
    }
    grid.finishPlacing();
    std::vector<bool> dead(2000, false);
    auto isDead = [&](std::uint32_t e) { return dead[e]; };
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 20; ++k) dead[random() % 2000] = true;
        const std::uint32_t x = random() % 4;
        const std::uint32_t from = random() % 2100;
        std::vector<std::uint32_t> taken;
        for (CellGrid::Cursor c = grid.open(layer, x, 7, from, isDead); c.at != CellGrid::kNone;
             grid.advance(c, isDead)) {
            taken.push_back(grid.entryAt(c));
            if (random() % 8 == 0) dead[random() % 2000] = true;
        }
        std::vector<std::uint32_t> expected;
        for (const std::uint32_t e : cells[x]) {
            if (e >= from && !dead[e]) expected.push_back(e);
        }
        // Entries that died after the cursor passed them were taken alive.
        std::vector<std::uint32_t> stillAlive;
        for (const std::uint32_t e : taken) {
            if (!dead[e]) stillAlive.push_back(e);
        }
        EXPECT_EQ(stillAlive, expected) << "round " << round;
        EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
        EXPECT_EQ(grid.open(layer, 9, 7, 0, isDead).at, CellGrid::kNone);
    }
}

// The columns never decrease over every kind of double the merge passes map
// (sums of two floats included), for cells of every size; far from zero a
// column holds at most four consecutive floats, so far-off coordinates keep
// cells of their own.
TEST(CellGrid, ColumnsNeverDecreaseAndFollowTheFloatSpacing)
{
    const double inf = std::numeric_limits<double>::infinity();
    const float maxFloat = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<double> values = {-inf, inf, 0.0, -0.0, tiny, -tiny, 2.0 * tiny, std::numeric_limits<float>::min(),
                                  maxFloat, -static_cast<double>(maxFloat), 2.0 * static_cast<double>(maxFloat),
                                  -2.0 * static_cast<double>(maxFloat), 1e30, -1e30, 1.0, -1.0, 0x1p-149, 0x1p128};
    std::mt19937 random(3);
    for (int k = 0; k < 20000; ++k) {
        std::uint32_t bits = static_cast<std::uint32_t>(random());
        float f = 0.0f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isnan(f)) continue;
        values.push_back(f);
        values.push_back(static_cast<double>(f) + static_cast<double>(values[static_cast<std::size_t>(k) % 18]));
        values.push_back(std::nextafter(static_cast<double>(f), inf));
    }
    std::sort(values.begin(), values.end());
    for (const int exponent : {CellAxis::kFinest, -149, -20, 0, 3, 100, CellAxis::kCoarsest}) {
        const CellAxis axis(exponent);
        for (std::size_t k = 1; k < values.size(); ++k) {
            ASSERT_LE(axis(values[k - 1]), axis(values[k])) << values[k - 1] << " " << values[k] << " " << exponent;
        }
        EXPECT_EQ(axis(0.0), axis(-0.0));
        EXPECT_LT(axis(2.0 * static_cast<double>(maxFloat)), axis(inf));
        EXPECT_LT(axis(-inf), axis(-2.0 * static_cast<double>(maxFloat)));
        EXPECT_LT(axis(inf), 0x80000000u);
    }
    const CellAxis finest(CellAxis::kFinest);
    for (const float start : {1e30f, -3e38f, 1e8f, 1e-30f, 5.0f}) {
        float f = start;
        for (int k = 0; k < 4; ++k) f = std::nextafter(f, std::numeric_limits<float>::infinity());
        EXPECT_LT(finest(start), finest(f)) << start;
    }
    // Fixed-width cells near zero: 8 wide for exponent 3.
    const CellAxis eight(3);
    EXPECT_EQ(eight(0.5), eight(7.9));
    EXPECT_EQ(eight(8.0), eight(0.5) + 1);
    EXPECT_EQ(eight(-0.5), eight(0.5) - 1);
}

}  // namespace
}  // namespace corvane
