/*
 * Sizes, writes and wraps a PCBImageInfo in a matrix by handing each job to the shared record
 * helpers.
 */
#include "classify/classify_records.h"

namespace corvane {

std::size_t encodedSize(const PCBImageInfo& info) { return measure(info); }

void encodePCBImageInfo(ByteWriter& writer, const PCBImageInfo& info) { encodeRecord(writer, info); }

cv::Mat encodeToMatrix(const PCBImageInfo& info) { return recordMatrix(info); }

}  // namespace corvane
