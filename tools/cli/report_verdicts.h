// Verdicts on the final defects of a board, given at the review page: a
// defect confirmed, rejected as a false call, or not verified yet (the
// names of IPC-CFX's VerificationResult). The page exports them as CSV or
// JSON; `corvane report --verdicts FILE...` reads those files back.
#ifndef CORVANE_CLI_REPORT_VERDICTS_H
#define CORVANE_CLI_REPORT_VERDICTS_H

#include "messages.h"
#include "report_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

enum class Verdict : std::uint8_t { NotVerifiedYet, DefectConfirmed, DefectRejected };

const char* verdictName(Verdict verdict);
std::optional<Verdict> verdictNamed(const std::string& name);

// What identifies a board's final defects beside its name: 16 hex digits of
// a 64-bit FNV-1a hash over every final defect's fields and origin, in the
// querier's order. Verdicts given on one list of defects never go to
// another.
std::string defectsHash(const std::vector<ReportDefect>& finals);

struct DefectVerdict {
    std::size_t position = 0;  // 1-based, in the querier's order
    std::int32_t id = 0;
    std::int32_t type = 0;
    Verdict verdict = Verdict::NotVerifiedYet;
};

struct BoardVerdicts {
    std::string board;
    std::string defectsHash;
    std::vector<DefectVerdict> defects;
};

// The boards of a verdict file, as the page exports it: JSON
// {"boards": [{"board", "defectsHash", "defects": [{"position", "id",
// "type", "Verification"}...]}...]} or CSV with the columns board,
// defectsHash, position, id, type and Verification (others are ignored).
// Throws FileError naming the file and, for CSV, the line, for a file that
// cannot be read or is not such a file.
std::vector<BoardVerdicts> readVerdictFile(const std::string& path);

// The verdict of every final defect of each board (NotVerifiedYet where no
// file gives one), from the files in order: a later verdict on a defect
// replaces an earlier one. A file's board whose name is not on the page, or
// whose defects hash differs from the board's, and verdicts that name no
// final defect of it (position, id and type) are left out, each with a
// warning in problems.
std::vector<std::vector<Verdict>> matchVerdicts(const std::vector<BoardReport>& boards,
                                                const std::vector<std::pair<std::string, std::vector<BoardVerdicts>>>& files,
                                                std::vector<Problem>& problems);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_REPORT_VERDICTS_H
