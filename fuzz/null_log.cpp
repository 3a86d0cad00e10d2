// Fuzz targets discard log lines: millions of runs would otherwise fill the
// disk. This definition takes the place of the logging library's put.
#include "corvane/collect.h"

void Jotrail::put(const std::string&, const std::string&, const std::string&) {}
