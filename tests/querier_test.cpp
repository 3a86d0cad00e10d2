/*
 * Builds panel records as byte matrices, passes them to a PCBPanelResultQuerier and checks the
 * defects it answers with. The constructor does the decoding and merging, so log lines and
 * exceptions are checked around construction and the later calls only look at its result. Defects
 * come back ordered by falling area, while their ids number them in another order; the tests keep
 * position and id apart for that reason. The pointers handed out refer to records that copied and
 * moved handles share.
 */
#include "corvane/collect.h"
#include "query/querier.h"
#include "support/log_capture.h"
#include "support/panel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace corvane {
namespace {

using test::LogCapture;
using test::matricesOf;
using test::panelDefect;
using test::panelResult;

// Three defects whose numbers (type order) differ from their positions
// (area order): d1 area 100 id 3, d2 area 50 id 1, d3 area 10 id 2.
std::vector<cv::Mat> threeDefects()
{
    PanelDefectResult r = panelResult(1);
    // The boxes are disjoint, with gaps of 10 and 15 along x, and the tests below count on three
    // separate defects coming back.
    r.panelDefects = {panelDefect(3, {0, 0, 10, 10}), panelDefect(1, {20, 0, 5, 10}), panelDefect(2, {40, 0, 2, 5})};
    return matricesOf({r});
}

TEST(Querier, PositionQueriesClampToTheAreaOrderedList)
{
    PCBPanelResultQuerier querier(threeDefects());
    ASSERT_EQ(querier.getDefectCount(), 3u);
    const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
    // A fatal check, because the lines below index all[0] to all[2].
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->id, 3);
    EXPECT_EQ(all[1]->id, 1);
    EXPECT_EQ(all[2]->id, 2);
    // The argument is a position counted from 1, not the id stored in the defect: 2 gives all[1],
    // whose id is 1. Values below 1 give the first entry and values above 3 the last. The smallest
    // int is there because subtracting 1 from it before clamping would overflow.
    const std::pair<int, std::size_t> cases[] = {
        {1, 0}, {0, 0}, {-5, 0}, {std::numeric_limits<int>::min(), 0}, {2, 1}, {3, 2}, {4, 2}, {99, 2},
        {std::numeric_limits<int>::max(), 2},
    };
    for (const auto& [id, position] : cases) EXPECT_EQ(querier.getDefectBasicInfoById(id), all[position]) << id;
    EXPECT_EQ(querier.getDefectTypeName(all[0]), DefectCategory1);
}

TEST(Querier, AllDefectsAreAFreshCopyOfTheList)
{
    PCBPanelResultQuerier querier(threeDefects());
    std::vector<const PCBDefectBase*> first = querier.getAllDefectBasicInfos();
    const std::vector<const PCBDefectBase*> second = querier.getAllDefectBasicInfos();
    EXPECT_EQ(first, second);
    // Equal contents at different addresses: the vector belongs to the caller, while the pointers
    // in it lead to the same records.
    EXPECT_NE(first.data(), second.data());
    first.clear();
    EXPECT_EQ(querier.getAllDefectBasicInfos(), second);
}

TEST(Querier, EmptyOutcomesAnswerWithNothing)
{
    const std::vector<std::vector<cv::Mat>> inputs = {
        {},
        {cv::Mat()},
        matricesOf({panelResult(0)}),
        matricesOf({panelResult(1, 1), panelResult(2, 2)}),
        matricesOf({panelResult(1)}),
    };
    for (const std::vector<cv::Mat>& in : inputs) {
        PCBPanelResultQuerier querier(in);
        EXPECT_EQ(querier.getDefectCount(), 0u);
        EXPECT_TRUE(querier.getAllDefectBasicInfos().empty());
        // With no entry to clamp to, even position 1 has to give null rather than a first element.
        for (const int id : {-1, 0, 1, 2}) EXPECT_EQ(querier.getDefectBasicInfoById(id), nullptr);
    }
}

TEST(Querier, PointersStayValidWhileAnyHandleSharesTheQuerier)
{
    // Held by unique_ptr so that the first handle can be destroyed in the middle of the test,
    // leaving the copy as the only owner.
    auto first = std::make_unique<PCBPanelResultQuerier>(threeDefects());
    const std::vector<const PCBDefectBase*> all = first->getAllDefectBasicInfos();
    const PCBDefectBase* largest = first->getDefectBasicInfoById(1);
    PCBPanelResultQuerier copy(*first);
    first.reset();
    // Read through the pointers after the first handle is gone; AddressSanitizer
    // reports a use after free if the records went with it.
    EXPECT_EQ(largest->rect, cv::Rect2f(0, 0, 10, 10));
    EXPECT_EQ(all[2]->rect, cv::Rect2f(40, 0, 2, 5));
    EXPECT_EQ(copy.getAllDefectBasicInfos(), all);

    PCBPanelResultQuerier other(std::vector<cv::Mat>{});
    other = copy;
    // Assigning between handles that already share a querier must not release it on the way, or
    // largest would dangle.
    copy = other;  // both share one querier
    PCBPanelResultQuerier moved(std::move(copy));
    EXPECT_EQ(moved.getDefectBasicInfoById(1), largest);
    other = std::move(moved);
    EXPECT_EQ(other.getDefectCount(), 3u);
    EXPECT_EQ(other.getDefectBasicInfoById(3)->id, 2);
}

TEST(Querier, CategoryNeedsNoQuerier)
{
    PCBDefectBase defect;
    // Only the first element names std::pair; the type of the list is deduced from it and the
    // plain braces convert to it.
    for (const auto& [type, category] : {std::pair{15, 8}, {0, 0}, {42, 0}, {35, 1}}) {
        defect.type = type;
        EXPECT_EQ(PCBPanelResultQuerier::getDefectTypeName(&defect), category) << type;
    }
    EXPECT_EQ(PCBPanelResultQuerier::getDefectTypeName(nullptr), DefectUncategorized);
}

TEST(Querier, MalformedRecordLeavesTheConstructor)
{
    const std::vector<cv::Mat> inputs = {matricesOf({panelResult(1)})[0], cv::Mat(1, 10, CV_8UC1, cv::Scalar(1))};
    // Braces are needed here: with parentheses the statement would declare a new variable called
    // inputs instead of constructing from the vector. The second matrix, 10 bytes long, has to
    // fail the whole construction although the record before it is well formed.
    EXPECT_THROW(PCBPanelResultQuerier{inputs}, std::length_error);
}

TEST(Querier, ClosingLineFollowsAPriorityListError)
{
    PanelDefectResult r = panelResult(1);
    r.mergeSettings.mergeDistance = 5.0;
    // The 43 is one above the highest type the generated panels may give, and it triggers the
    // error message expected below. The two type 1 boxes overlap and the two type 2 boxes lie 0.5
    // apart, within the distance of 5, so four defects end as the 2 in the closing line.
    r.mergeSettings.priorityList = {{1}, {43}};
    r.panelDefects = {panelDefect(1, {0, 0, 2, 2}), panelDefect(1, {1, 1, 2, 2}), panelDefect(2, {3, 0, 1, 1}),
                      panelDefect(2, {4.5f, 0, 1, 1})};
    // The capture has to exist before the querier, which logs while it is being constructed.
    LogCapture log;
    const PCBPanelResultQuerierImpl impl(matricesOf({r}));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"start collect defects, input result num: 1", "get all defects success",
                                        "priorityList error!!", "merge type: 2 success 2"}));
}

TEST(Querier, SamplePanelMergesAsDesigned)
{
    LogCapture log;
    PCBPanelResultQuerier querier(matricesOf(devkit::samplePanel()));
    EXPECT_EQ(log.messages().back(), "merge type: 2 success 9");
    // A multiset keeps repeated types, so a defect left unmerged would show as an extra entry; it
    // also makes the comparison independent of the area order.
    std::multiset<int> types;
    for (const PCBDefectBase* d : querier.getAllDefectBasicInfos()) types.insert(d->type);
    EXPECT_EQ(types, (std::multiset<int>{1, 3, 5, 7, 15, 20, 32, 38, 42}));
    const PCBDefectBase* largest = querier.getDefectBasicInfoById(1);
    EXPECT_EQ(largest->type, 3);
    EXPECT_EQ(largest->rect, cv::Rect2f(10, 10, 25, 25));
}

TEST(Querier, GeneratedPanelsGiveAConsistentAnswer)
{
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const std::vector<PanelDefectResult> panel = devkit::generatePanel(seed);
        PCBPanelResultQuerier querier(matricesOf(panel));
        const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
        // Without this check an empty list would pass the loops below unnoticed.
        ASSERT_FALSE(all.empty()) << seed;
        std::vector<int> ids;
        // Starting at infinity lets the first area pass; after that equal areas are allowed but a
        // larger one is not.
        float previous = std::numeric_limits<float>::infinity();
        for (const PCBDefectBase* d : all) {
            ids.push_back(d->id);
            EXPECT_GE(d->type, 0) << seed;
            EXPECT_LT(d->type, 43) << seed;
            const float area = d->rect.width * d->rect.height;
            EXPECT_LE(area, previous) << seed;
            previous = area;
        }
        std::sort(ids.begin(), ids.end());
        // Sorted ids must read 1, 2, 3 and so on, which rules out gaps and duplicates at once.
        for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(ids[k], static_cast<int>(k) + 1) << seed;
        // The same seed gives the same panel.
        EXPECT_EQ(devkit::panelRecordBytes(devkit::generatePanel(seed)[0]), devkit::panelRecordBytes(panel[0]));
    }
}

}  // namespace
}  // namespace corvane
