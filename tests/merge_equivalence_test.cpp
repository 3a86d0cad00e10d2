// The indexed merge passes against the literal pairwise ones, on seeded
// random panels built to hit the places where an index could go wrong: dense
// clusters whose survivors grow across cells, boxes touching along edges,
// centres exactly at the merge distance, coordinates where float rounding
// decides, huge boxes, far-off defects, dense patches in a sparse panel,
// strips and long boxes, boxes of every scale from 0.001 to 1e6, panels that
// merge into one box, NaN and infinite values, empty boxes and negative
// sizes; and the floats that damaged records carry: coordinates around 1e30
// of either sign, clusters at scales up to 1e38, log-spread coordinates,
// boxes narrower than the float spacing at their place (whose unions round
// to nothing), sides of every power of two from the smallest denormal to
// 2^127, one huge box over many small ones, denormal, zero and negative
// sides, boxes and centres whose unions and midpoints overflow, NaN and
// infinities on most of a panel, boxes at +0 and -0, and merge distances from denormal to
// infinite. Survivors, their order, every field of every record, the
// numbering and the final order must all be the same.
#include "query/defect_merge.h"
#include "support/literal_merge.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>

namespace corvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    int below(int n) { return static_cast<int>(engine_() % static_cast<std::uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    float uniform(float lo, float hi)
    {
        return lo + (hi - lo) * static_cast<float>(engine_() >> 8) * 0x1p-24f;
    }
    template <class T>
    T pick(std::initializer_list<T> values)
    {
        return values.begin()[below(static_cast<int>(values.size()))];
    }

private:
    std::mt19937 engine_;
};

// How the coordinates of one panel are drawn.
enum class Layout {
    clusters,
    lattice,
    thresholdSteps,
    farOffset,
    chains,
    densePatch,
    strips,
    scales,
    oneBox,
    farOff,
    farScales,
    logSpread,
    belowSpacing,
    powers,
    hugeOverSmall,
    tinySides,
    overflow,
    signedZeros,
    mixed
};
constexpr int kLayouts = static_cast<int>(Layout::mixed) + 1;

struct RandomPanel {
    std::deque<PCBDefectBase> defects;
    DefectMergeSettings settings;
};

float specialOr(Draw& draw, float value, int percent)
{
    if (!draw.chance(percent)) return value;
    return draw.pick({kNaN, kInf, -kInf, 0.0f, -0.0f, -1.0f, 3.0e38f, -3.0e38f, 1.0e30f, -1.0e30f, 0x1p-149f,
                      -0x1p-140f, 0x1p-126f});
}

// A float whose magnitude is spread evenly over the powers of ten from
// 10^lo to 10^hi, of either sign.
float logSpread(Draw& draw, float lo, float hi)
{
    const float magnitude = std::pow(10.0f, draw.uniform(lo, hi));
    return draw.chance(50) ? magnitude : -magnitude;
}

RandomPanel randomPanel(std::uint32_t seed)
{
    Draw draw(seed);
    RandomPanel panel;
    const Layout layout = static_cast<Layout>(draw.below(kLayouts));
    const int count = draw.chance(3) ? 800 + draw.below(1500) : draw.below(300);
    const float distance = draw.pick({0.0f, 0.5f, 1.0f, 2.5f, 4.0f, 5.0f, 0.1f, 1e-3f, 60.0f, 1000.0f});
    panel.settings.mergeDistance =
        draw.chance(6) ? draw.pick({kInf, kNaN, -1.0f, 1e30f, 3.0e38f, 1e-40f, 0x1p-149f, 1e25f}) : distance;
    panel.settings.mergeType = draw.pick({0, 1, 2, 2, 2, 7});
    if (draw.chance(50)) {
        // Random lists over the few types in use, with repeats and empty lists.
        PriorityList list(static_cast<std::size_t>(1 + draw.below(4)));
        for (std::vector<std::int32_t>& codes : list) {
            if (draw.chance(15)) continue;  // an empty list
            for (int k = draw.below(3); k >= 0; --k) codes.push_back(draw.below(6));
        }
        if (draw.chance(5)) list.back().push_back(draw.pick({43, -1}));
        panel.settings.priorityList = list;
    }
    // Few types, so that buckets are large enough to be indexed.
    const int types = 1 + draw.below(4);
    const float span = draw.pick({50.0f, 200.0f, 1000.0f});
    const float offset = layout == Layout::farOffset ? draw.pick({1.0e6f, 1.0e7f, -3.0e7f}) : 0.0f;
    const int specialPercent = draw.chance(20) ? draw.pick({1, 3, 10, 10, 50, 80}) : 0;
    // The hubs of far-off clusters, each at a scale of its own.
    std::vector<cv::Point2f> farHubs(static_cast<std::size_t>(1 + draw.below(6)));
    for (cv::Point2f& hub : farHubs) {
        const float scale = draw.pick({1.0e3f, 1.0e10f, 1.0e20f, 1.0e30f, 1.0e38f, 1.0e8f});
        hub = {scale * draw.uniform(-3, 3), scale * draw.uniform(-3, 3)};
    }
    std::vector<cv::Point2f> hubs(static_cast<std::size_t>(1 + draw.below(12)));
    for (cv::Point2f& hub : hubs) hub = {draw.uniform(0, span), draw.uniform(0, span)};
    float chainX = 0.0f;
    const float scalesSpan = draw.pick({span, 1.0e4f, 1.0e6f});

    for (int k = 0; k < count; ++k) {
        cv::Rect2f r;
        Layout use = layout == Layout::mixed ? static_cast<Layout>(draw.below(kLayouts - 1)) : layout;
        switch (use) {
        case Layout::clusters: {
            const cv::Point2f hub = hubs[static_cast<std::size_t>(draw.below(static_cast<int>(hubs.size())))];
            r = {hub.x + draw.uniform(-8, 8), hub.y + draw.uniform(-8, 8), draw.uniform(0.5f, 12),
                 draw.uniform(0.5f, 12)};
            break;
        }
        case Layout::lattice:  // integer boxes: many touch exactly along an edge or a corner
            r = {static_cast<float>(draw.below(40)), static_cast<float>(draw.below(40)),
                 static_cast<float>(1 + draw.below(4)), static_cast<float>(1 + draw.below(4))};
            break;
        case Layout::thresholdSteps: {  // centres on steps of the merge distance
            const float step = distance > 0 ? distance * draw.pick({0.5f, 1.0f, 0.25f}) : 1.0f;
            r = {step * static_cast<float>(draw.below(30)), step * static_cast<float>(draw.below(30)), 0.0f, 0.0f};
            r.width = draw.chance(50) ? step : 0.1f;
            r.height = draw.chance(50) ? step : 0.1f;
            break;
        }
        case Layout::farOffset:  // far from the origin, where one ulp is about a pixel
            r = {offset + draw.uniform(0, 64), offset + draw.uniform(0, 64), draw.uniform(0.25f, 6),
                 draw.uniform(0.25f, 6)};
            break;
        case Layout::densePatch:  // most defects small and packed into a patch of 1/50 of the panel
            if (draw.chance(80)) {
                const float side = draw.uniform(0.01f, span / 500);
                r = {hubs[0].x + draw.uniform(0, span / 50), hubs[0].y + draw.uniform(0, span / 50), side,
                     side * draw.uniform(0.5f, 2)};
            } else {
                r = {draw.uniform(0, span), draw.uniform(0, span), draw.uniform(0.5f, 12), draw.uniform(0.5f, 12)};
            }
            break;
        case Layout::strips: {  // thin scratches along and across the panel among small boxes
            const int kind = draw.below(10);
            const float along = span * draw.uniform(0.3f, 1.5f);
            const float across = draw.uniform(0.05f, 1.5f);
            if (kind < 5) {
                r = {draw.uniform(-10, 10), draw.uniform(0, span), along, across};
            } else if (kind < 7) {
                r = {draw.uniform(0, span), draw.uniform(-10, 10), across, along};
            } else {
                r = {draw.uniform(0, span), draw.uniform(0, span), draw.uniform(0.5f, 6), draw.uniform(0.5f, 6)};
            }
            break;
        }
        case Layout::scales: {  // sides from 0.001 to 1e6
            const float side = std::pow(10.0f, draw.uniform(-3, 6));
            r = {draw.uniform(0, scalesSpan), draw.uniform(0, scalesSpan), side, side * draw.uniform(0.25f, 4)};
            break;
        }
        case Layout::oneBox:  // every box holds the same point
            r = {hubs[0].x - draw.uniform(0.1f, 50), hubs[0].y - draw.uniform(0.1f, 50), 0, 0};
            r.width = hubs[0].x - r.x + draw.uniform(0.1f, 50);
            r.height = hubs[0].y - r.y + draw.uniform(0.1f, 50);
            break;
        case Layout::farOff: {  // near normal ones, clusters around 1e30 of either sign, boxes of either size
            if (draw.chance(70)) {
                r = {draw.uniform(0, span), draw.uniform(0, span), draw.uniform(0.5f, 12), draw.uniform(0.5f, 12)};
                break;
            }
            const cv::Point2f hub = farHubs[0].x == 0 ? cv::Point2f{1e30f, -1e30f} : farHubs[0];
            const float scale = std::fabs(hub.x) + 1.0f;
            const bool relative = draw.chance(50);
            r = {hub.x + scale * draw.uniform(0, 1e-5f), hub.y + scale * draw.uniform(0, 1e-5f),
                 relative ? scale * draw.uniform(1e-7f, 4e-6f) : draw.uniform(0.5f, 12),
                 relative ? scale * draw.uniform(1e-7f, 4e-6f) : draw.uniform(0.5f, 12)};
            break;
        }
        case Layout::farScales: {  // clusters at scales from 1e3 to 1e38, boxes of their scale
            const cv::Point2f hub = farHubs[static_cast<std::size_t>(draw.below(static_cast<int>(farHubs.size())))];
            const float scale = std::max(std::fabs(hub.x), std::fabs(hub.y)) * 0.1f + 1.0f;
            r = {hub.x + scale * draw.uniform(0, 0.05f), hub.y + scale * draw.uniform(0, 0.05f),
                 scale * draw.uniform(1e-4f, 1e-2f), scale * draw.uniform(1e-4f, 1e-2f)};
            break;
        }
        case Layout::logSpread:  // coordinates and sides spread over the powers of ten of the floats
            r = {logSpread(draw, -40, 38.5f), logSpread(draw, -40, 38.5f), std::fabs(logSpread(draw, -45, 38.5f)),
                 std::fabs(logSpread(draw, -45, 38.5f))};
            break;
        case Layout::belowSpacing: {  // boxes narrower than the float spacing (8 at 1e8): unions round
            r = {draw.pick({1.0e8f, 1.0e8f + 8, 1.0e8f + 16, -1.0e8f, 3.0e9f}),
                 draw.pick({1.0e8f, 1.0e8f + 8, -1.0e8f, 5.0e7f}), draw.pick({1.0f, 3.0f, 7.0f, 0.5f, 8.0f, 9.0f}),
                 draw.pick({1.0f, 2.0f, 0.25f, 8.0f, 20.0f})};
            break;
        }
        case Layout::powers:  // sides of every power of two, each axis on its own
            r = {draw.uniform(-50, 50), draw.uniform(-50, 50), std::ldexp(1.0f, -149 + draw.below(277)),
                 std::ldexp(1.0f, -149 + draw.below(277))};
            break;
        case Layout::hugeOverSmall:  // small boxes under a few huge ones anywhere in the order
            if (draw.chance(1)) {
                r = draw.pick({cv::Rect2f{-1e6f, -1e6f, 3e6f, 3e6f}, cv::Rect2f{-3e38f, -3e38f, 3.4e38f, 3.4e38f},
                               cv::Rect2f{-10, -10, kInf, span * 2}, cv::Rect2f{-10, -10, kNaN, kInf}});
            } else {
                r = {draw.uniform(0, span), draw.uniform(0, span), draw.uniform(0.1f, 2), draw.uniform(0.1f, 2)};
            }
            break;
        case Layout::tinySides: {  // denormal, zero and negative sides, near zero and on the panel
            const auto side = [&] {
                return draw.pick({0x1p-149f, 0x1p-140f * draw.uniform(1, 8), 0.0f, -0.0f, -0x1p-149f, -3.0f,
                                  draw.uniform(0.5f, 4), 0x1p-126f});
            };
            const bool nearZero = draw.chance(50);
            r = {nearZero ? std::ldexp(static_cast<float>(draw.below(64) - 32), -147) : draw.uniform(0, span),
                 nearZero ? std::ldexp(static_cast<float>(draw.below(64) - 32), -147) : draw.uniform(0, span), side(),
                 side()};
            break;
        }
        case Layout::overflow: {  // at the ends of the floats: far edges, unions and midpoints overflow
            const float x = draw.pick({3.3e38f, -3.3e38f, 1.7e38f, 3.4e38f}) * draw.uniform(0.98f, 1.0f);
            const float y = draw.pick({3.3e38f, -3.3e38f, 0.0f}) * draw.uniform(0.98f, 1.0f);
            r = {x, y, draw.pick({3.0e38f, 1e37f, 1e30f, 2.0f}), draw.pick({3.0e38f, 1e36f, 5.0f})};
            break;
        }
        case Layout::signedZeros:  // at +0, -0 and the smallest floats, point-like (NaN sides) and others
            r = {draw.pick({0.0f, -0.0f, 0x1p-149f, -0x1p-149f}), draw.pick({0.0f, -0.0f, 0x1p-149f}),
                 draw.pick({kNaN, 1.0f, 0x1p-149f, kInf, 0x1p-148f}), draw.pick({kNaN, 1.0f, 0x1p-149f, kInf})};
            break;
        default:  // chains: each box reaches the next, in shuffled bucket order
            chainX += draw.uniform(0.5f, 6);
            r = {chainX, draw.uniform(0, 4), draw.uniform(1, 8), draw.uniform(1, 4)};
            break;
        }
        if (draw.chance(2)) r = {draw.uniform(-10, 10), draw.uniform(-10, 10), span * 3, span * 3};  // huge
        if (draw.chance(2)) {  // far off, beyond the edge cells of the grid
            r.x += draw.pick({1.0e5f, -2.0e6f, 3.0e7f});
            r.y += draw.pick({0.0f, 5.0e5f});
        }
        if (draw.chance(3)) r.width = draw.pick({0.0f, -2.0f});
        if (draw.chance(3)) r.height = draw.pick({0.0f, -0.5f});
        r.x = specialOr(draw, r.x, specialPercent);
        r.y = specialOr(draw, r.y, specialPercent);
        r.width = specialOr(draw, r.width, specialPercent);
        r.height = specialOr(draw, r.height, specialPercent);

        PCBDefectBase& d = panel.defects.emplace_back();
        d.id = k;
        d.type = draw.below(types);
        d.rect = r;
        d.center = {r.x + r.width / 2, r.y + r.height / 2};
        if (use == Layout::thresholdSteps || draw.chance(10)) {
            d.center = {r.x, r.y};
        }
        if (use == Layout::overflow && draw.chance(50)) d.center = {r.x, r.y};  // midpoints of these overflow
        d.center.x = specialOr(draw, d.center.x, specialPercent);
        d.center.y = specialOr(draw, d.center.y, specialPercent);
        d.frameId = draw.below(3);
        d.frameRect = {r.x - 5, r.y + 1, r.width, r.height};
        d.frameCenter = {d.center.x * 0.5f, d.center.y - 3};
    }
    if (layout == Layout::chains) {
        // Shuffle, so that bridges come after the boxes they join.
        for (std::size_t i = panel.defects.size(); i > 1; --i) {
            std::swap(panel.defects[i - 1], panel.defects[static_cast<std::size_t>(draw.below(static_cast<int>(i)))]);
        }
    }
    return panel;
}

DefectBuckets bucketsOf(std::deque<PCBDefectBase>& defects)
{
    DefectBuckets buckets;
    for (PCBDefectBase& d : defects) buckets[static_cast<std::size_t>(d.type)].push_back(&d);
    return buckets;
}

// The positions of the defects a list points at, in list order; every
// defect carries its position in attr1, which merging does not touch.
template <class Pointers>
std::vector<std::int32_t> positionsOf(const Pointers& list)
{
    std::vector<std::int32_t> out;
    for (const PCBDefectBase* d : list) out.push_back(d->attr1);
    return out;
}

// The events as positions (attr1) of the defect and its survivor (-1 for
// none) and the pass; the suppressions sorted.
std::vector<std::array<std::int32_t, 3>> eventsOf(const std::vector<MergeEvent>& events)
{
    std::vector<std::array<std::int32_t, 3>> out;
    for (const MergeEvent& e : events) {
        out.push_back({e.defect->attr1, e.into ? e.into->attr1 : -1, static_cast<std::int32_t>(e.pass)});
    }
    const auto suppressions = std::stable_partition(
        out.begin(), out.end(), [](const auto& e) { return e[2] != static_cast<std::int32_t>(Drop::Suppressed); });
    std::sort(suppressions, out.end());
    return out;
}

TEST(MergeEquivalence, IndexedPassesEqualTheLiteralOnesOnRandomPanels)
{
    std::size_t largeBuckets = 0;
    for (std::uint32_t seed = 1; seed <= 5000; ++seed) {
        RandomPanel literal = randomPanel(seed);
        for (std::size_t k = 0; k < literal.defects.size(); ++k) {
            literal.defects[k].attr1 = static_cast<std::int32_t>(k);
        }
        std::deque<PCBDefectBase> indexed = literal.defects;
        DefectBuckets literalBuckets = bucketsOf(literal.defects);
        DefectBuckets indexedBuckets = bucketsOf(indexed);
        for (const DefectBucket& b : indexedBuckets) largeBuckets += b.size() > 32 ? 1 : 0;

        std::vector<MergeEvent> literalEvents;
        std::vector<MergeEvent> indexedEvents;
        const bool literalError = test::literalMergeBuckets(literalBuckets, literal.settings, &literalEvents);
        const MergeOutcome outcome = mergeBuckets(indexedBuckets, literal.settings, &indexedEvents);
        EXPECT_EQ(outcome.priorityListError, literalError) << "seed " << seed;
        // The same defects taken out by the same pass into the same survivor;
        // the merges in the same order (they decide the geometry), the
        // suppressions in any (a suppressed defect changes nothing).
        ASSERT_EQ(eventsOf(indexedEvents), eventsOf(literalEvents)) << "seed " << seed;
        std::size_t taken[3] = {};
        for (const MergeEvent& e : indexedEvents) ++taken[static_cast<int>(e.pass) - static_cast<int>(Drop::MergedOverlapping)];
        EXPECT_EQ(outcome.mergedOverlapping, taken[0]) << "seed " << seed;
        EXPECT_EQ(outcome.mergedNear, taken[1]) << "seed " << seed;
        EXPECT_EQ(outcome.suppressed, taken[2]) << "seed " << seed;

        for (std::size_t t = 0; t < literalBuckets.size(); ++t) {
            ASSERT_EQ(positionsOf(indexedBuckets[t]), positionsOf(literalBuckets[t]))
                << "seed " << seed << " type " << t;
        }
        // Every record, merged away or not, bit for bit.
        for (std::size_t k = 0; k < indexed.size(); ++k) {
            ASSERT_EQ(std::memcmp(&indexed[k], &literal.defects[k], sizeof(PCBDefectBase)), 0)
                << "seed " << seed << " defect " << k;
        }
        std::vector<const PCBDefectBase*> literalOrder = numberDefects(literalBuckets);
        std::vector<const PCBDefectBase*> indexedOrder = numberDefects(indexedBuckets);
        orderByArea(literalOrder);
        orderByArea(indexedOrder);
        ASSERT_EQ(positionsOf(indexedOrder), positionsOf(literalOrder))
            << "seed " << seed;
        for (std::size_t k = 0; k < indexedOrder.size(); ++k) {
            ASSERT_EQ(indexedOrder[k]->id, literalOrder[k]->id) << "seed " << seed;
        }
    }
    // The panels must reach the indexed path, not only the small-bucket one.
    EXPECT_GT(largeBuckets, 2000u);
}

}  // namespace
}  // namespace corvane
