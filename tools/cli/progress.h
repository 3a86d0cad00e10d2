// Progress of a run of boards on stderr: a bar redrawn in place on a
// terminal, one line per tenth otherwise, nothing with --quiet.
#ifndef CORVANE_CLI_PROGRESS_H
#define CORVANE_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::cli {

class Progress {
public:
    // command: the word that opens each plain line ("report").
    Progress(std::string command, std::size_t total);

    // done boards of the total are through.
    void step(std::size_t done);

private:
    std::string command_;
    std::size_t total_;
    bool terminal_;
    std::size_t reported_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_PROGRESS_H
