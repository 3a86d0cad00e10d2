#include "query/defect_records.h"


namespace corvane {

PriorityList defaultPriorityList()
{
    // Each inner list assigned in place: a list of lists from braces would
    // copy every inner list once more.
    PriorityList list(7);
    list[0] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    list[1] = {5, 4, 3, 2, 1};
    list[2] = {15};
    list[3] = {10, 11, 12, 13, 14};
    list[4] = {6, 7, 8, 9};
    list[5] = {16, 17, 18};
    list[6] = {19};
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
