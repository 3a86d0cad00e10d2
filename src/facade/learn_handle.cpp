/*
 * Builds the learning implementation from the input matrices, then runs update on it or hands it
 * to writeLearnStage.
 */
#include "corvane/collect.h"
#include "learn/learn_collector.h"
#include "learnio/learn_writer.h"

#include <utility>

// Taking the vector by value copies matrix headers only; the pixels stay shared with the caller's
// matrices.
PCBLearnCollector::PCBLearnCollector(std::vector<cv::Mat> inputs)
    : impl(std::make_shared<PCBLearnCollectorImpl>(inputs))
{
}

// A copy shares the implementation, so update through either handle acts on the same object.
PCBLearnCollector::PCBLearnCollector(const PCBLearnCollector& other) = default;
PCBLearnCollector::PCBLearnCollector(PCBLearnCollector&& other) = default;
PCBLearnCollector& PCBLearnCollector::operator=(const PCBLearnCollector& other) = default;
PCBLearnCollector& PCBLearnCollector::operator=(PCBLearnCollector&& other) = default;
PCBLearnCollector::~PCBLearnCollector() = default;

bool PCBLearnCollector::update(const char* path) { return impl->update(path); }

bool PCBLearnCollector::write(const char* root) { return corvane::writeLearnStage(*impl, root); }
