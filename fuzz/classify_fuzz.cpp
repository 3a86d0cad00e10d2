// PCBClassifyCollector on arbitrary records of several cameras.
#include "fuzz_input.h"

#include "corvane/collect.h"
#include "foundation/decode_error.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The matrices point into the frames without owning them, so records must outlive the
    // collector.
    corvane::fuzz::FuzzRecords records = corvane::fuzz::splitFrames(data, size);
    try {
        PCBClassifyCollector collector(records.matrices);
        const PCBImageInfo info = collector.getPCBImageInfo();
        const cv::Mat serialized = collector.getSerialiedPCBImageInfo();
        // The bound grows with both names: lengths 7 and 3 need at least 48 elements, and a
        // shorter result traps.
        if (serialized.total() < 38 + info.productName.size() + info.productSubName.size()) __builtin_trap();
    } catch (const corvane::DecodeError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
