/*
 * Forwards the public classification handle to a PCBClassifyCollectorImpl, whose constructor does
 * all decoding and deciding; the getters only copy or encode the stored answer.
 */
#include "classify/classify_collector.h"
#include "corvane/collect.h"

PCBClassifyCollector::PCBClassifyCollector(std::vector<cv::Mat>& inputs)
    : impl(std::make_shared<PCBClassifyCollectorImpl>(inputs))
{
}

// Copies share one implementation; a moved-from handle has none, so its getters must not be
// called.
PCBClassifyCollector::PCBClassifyCollector(const PCBClassifyCollector& other) = default;
PCBClassifyCollector::PCBClassifyCollector(PCBClassifyCollector&& other) = default;
PCBClassifyCollector& PCBClassifyCollector::operator=(const PCBClassifyCollector& other) = default;
PCBClassifyCollector& PCBClassifyCollector::operator=(PCBClassifyCollector&& other) = default;
PCBClassifyCollector::~PCBClassifyCollector() = default;

PCBImageInfo PCBClassifyCollector::getPCBImageInfo() { return impl->getPCBImageInfo(); }

cv::Mat PCBClassifyCollector::getSerialiedPCBImageInfo() { return impl->getSerialiedPCBImageInfo(); }
