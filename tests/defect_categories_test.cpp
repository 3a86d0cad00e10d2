// The table of the defect categories agrees with the library's mapping from
// type codes: every code that a category's text names maps to it, and every
// code that no category names is uncategorised.
#include "corvane/defect_categories.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

// The codes of a text "type 19", "types 1-5, 34, 35".
std::map<int, bool> codesOf(const std::string& text)
{
    std::map<int, bool> codes;
    const std::size_t space = text.find(' ');
    std::istringstream items(text.substr(space + 1));
    std::string item;
    while (std::getline(items, item, ',')) {
        const std::size_t dash = item.find('-');
        const int first = std::stoi(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
        for (int code = first; code <= last; ++code) codes[code] = true;
    }
    return codes;
}

TEST(DefectCategories, TableAgreesWithTheTypeMapping)
{
    std::map<int, int> named;  // code -> category that names it
    for (int value = 0; value < kDefectCategoryCount; ++value) {
        const DefectCategoryInfo& c = kDefectCategories[value];
        EXPECT_EQ(static_cast<int>(c.value), value);
        EXPECT_EQ(std::string(c.name), value == 0 ? "DefectUncategorized" : "DefectCategory" + std::to_string(value));
        EXPECT_LE(c.colour, 0xffffffu);
        if (value == 0) continue;
        for (const auto& code : codesOf(c.types)) {
            EXPECT_EQ(named.count(code.first), 0u) << "type " << code.first << " named twice";
            named[code.first] = value;
        }
    }
    for (int type = -3; type <= 50; ++type) {
        PCBDefectBase d;
        d.type = type;
        const auto it = named.find(type);
        EXPECT_EQ(static_cast<int>(PCBPanelResultQuerier::getDefectTypeName(&d)), it == named.end() ? 0 : it->second)
            << "type " << type;
    }
    EXPECT_STREQ(defectCategory(-1).name, "DefectUncategorized");
    EXPECT_STREQ(defectCategory(11).name, "DefectUncategorized");
    EXPECT_STREQ(defectCategory(7).name, "DefectCategory7");
}

}  // namespace
