#include "json_out.h"

namespace corvane::cli {

nlohmann::ordered_json toJson(const PCBImageInfo& info)
{
    return {{"valid", info.valid},
            {"productName", info.productName},
            {"productSubName", info.productSubName},
            {"confidence", info.confidence},
            {"rotate", info.rotate},
            {"reservedText", info.reservedText},
            {"reservedValue1", info.reservedValue1},
            {"reservedValue2", info.reservedValue2}};
}

}  // namespace corvane::cli
