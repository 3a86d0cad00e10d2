/*
 * Reports how far a run is, with rate and remaining time worked out from the average since
 * construction. Each call to step either redraws the bar or, away from a terminal, prints a line
 * when a new tenth is reached.
 */
#include "progress.h"

#include "messages.h"

#include "platform/process.h"

#include <cstdio>
#include <iostream>
#include <utility>

namespace corvane::cli {

Progress::Progress(std::string command, std::size_t total)
    : command_(std::move(command)), total_(total), terminal_(platform::isTerminal(stderr))
{
}

void Progress::step(std::size_t done)
{
    if (messageSettings().quiet) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    // done must not exceed total_: this difference and the bar's unfilled width are unsigned and
    // would wrap.
    const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%zu/%zu boards  %.1f boards/s  %.0f s left", done, total_, rate, left);
    if (terminal_) {
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = total_ ? done * kWidth / total_ : kWidth;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << figures << "   "
                  << (done == total_ ? "\n" : "") << std::flush;
        setProgressLineOpen(done != total_);
        return;
    }
    // Whole tenths, rounded down: of 25 boards, the third gives 30 / 25 = 1 and prints the first
    // line, at 12 %.
    const std::size_t tenth = total_ ? done * 10 / total_ : 10;
    if (tenth > reported_) {
        reported_ = tenth;
        std::cerr << command_ << ": " << (total_ ? done * 100 / total_ : 100) << " % " << figures << '\n';
    }
}

}  // namespace corvane::cli
