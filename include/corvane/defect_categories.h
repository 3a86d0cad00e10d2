// The coarse defect categories (DefectTypeName) in one table: each value
// with its name, the type codes that map to it and the colour Corvane's
// pictures and review page draw it in. Header only; Corvane::cfx, the tool
// and the Python module take every category name and colour from here.
#ifndef CORVANE_DEFECT_CATEGORIES_H
#define CORVANE_DEFECT_CATEGORIES_H

#include "corvane/collect.h"

#include <cstdint>

struct DefectCategoryInfo {
    DefectTypeName value;
    const char* name;       // the enumerator's name: "DefectCategory3"
    const char* types;      // the type codes of the category, for people: "types 6-9"
    std::uint32_t colour;   // 0xRRGGBB
};

// The values 0 to 10.
constexpr int kDefectCategoryCount = 11;

// Indexed by value.
inline constexpr DefectCategoryInfo kDefectCategories[kDefectCategoryCount] = {
    {DefectUncategorized, "DefectUncategorized", "types 0, 42 and up, negative", 0x7f7f7f},  // grey
    {DefectCategory1, "DefectCategory1", "types 1-5, 34, 35", 0xd62728},                     // red
    {DefectCategory2, "DefectCategory2", "types 10-14", 0x1f77b4},                           // blue
    {DefectCategory3, "DefectCategory3", "types 6-9", 0x2ca02c},                             // green
    {DefectCategory4, "DefectCategory4", "types 38-41", 0xff7f0e},                           // orange
    {DefectCategory5, "DefectCategory5", "types 32, 33", 0x9467bd},                          // purple
    {DefectCategory6, "DefectCategory6", "types 16-18", 0x17becf},                           // cyan
    {DefectCategory7, "DefectCategory7", "type 19", 0x8c564b},                               // brown
    {DefectCategory8, "DefectCategory8", "type 15", 0xe377c2},                               // pink
    {DefectCategory9, "DefectCategory9", "types 20-31", 0xbcbd22},                           // olive
    {DefectCategory10, "DefectCategory10", "types 36, 37", 0x1e2878},                        // navy
};

// The entry of a category value; DefectUncategorized's for a value outside
// 0 to 10.
constexpr const DefectCategoryInfo& defectCategory(int value)
{
    return kDefectCategories[value >= 0 && value < kDefectCategoryCount ? value : 0];
}

#endif  // CORVANE_DEFECT_CATEGORIES_H
