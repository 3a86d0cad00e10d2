#include "query/defect_records.h"

#include <initializer_list>
#include <iterator>

namespace corvane {

PriorityList defaultPriorityList()
{
    // Built in place: a list of lists from braces would copy every inner
    // list once more.
    static const std::initializer_list<std::int32_t> kLists[] = {
        {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, {5, 4, 3, 2, 1}, {15}, {10, 11, 12, 13, 14}, {6, 7, 8, 9},
        {16, 17, 18},                               {19}};
    PriorityList list;
    list.reserve(std::size(kLists));
    for (const std::initializer_list<std::int32_t>& codes : kLists) list.emplace_back(codes);
    return list;
}

DefectTypeName defectTypeName(std::int32_t type)
{
    if (type >= 1 && type <= 5) return DefectCategory1;
    if (type >= 6 && type <= 9) return DefectCategory3;
    if (type >= 10 && type <= 14) return DefectCategory2;
    if (type == 15) return DefectCategory8;
    if (type >= 16 && type <= 18) return DefectCategory6;
    if (type == 19) return DefectCategory7;
    if (type >= 20 && type <= 31) return DefectCategory9;
    if (type == 32 || type == 33) return DefectCategory5;
    if (type == 34 || type == 35) return DefectCategory1;
    if (type == 36 || type == 37) return DefectCategory10;
    if (type >= 38 && type <= 41) return DefectCategory4;
    return DefectUncategorized;
}

}  // namespace corvane
