// Reads the lines the library logged since the capture began.
#ifndef CORVANE_TESTS_LOG_CAPTURE_H
#define CORVANE_TESTS_LOG_CAPTURE_H

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::test {

struct LogLine {
    std::string tag;
    std::string message;
    bool operator==(const LogLine& other) const { return tag == other.tag && message == other.message; }
};

class LogCapture {
public:
    explicit LogCapture(std::string file = "DebugMessage/Corvane.log");
    // Lines appended since construction, parsed from the log line format.
    std::vector<LogLine> lines() const;
    // The messages alone.
    std::vector<std::string> messages() const;

private:
    std::string file_;
    std::size_t start_;
};

}  // namespace corvane::test

#endif  // CORVANE_TESTS_LOG_CAPTURE_H
