/*
 * Writes errors, warnings and notes to stderr and turns failures into exit codes. Errors and
 * warnings both go through print(), which formats with line(), while note() writes its text as
 * given. They share two pieces of state: the settings object behind messageSettings() and the flag
 * for an open progress line, which is cleared before new text is written.
 */
#include "messages.h"

#include "commands.h"
#include "json_form.h"

#include "foundation/decode_error.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace corvane::cli {

namespace {

bool progressLineOpen = false;

void endProgressLine()
{
    if (progressLineOpen) std::cerr << '\n';
    // Cleared so that a second message in a row adds no blank line; a bar that is drawn again has
    // to set it again.
    progressLineOpen = false;
}

std::string joined(const Problem& p) { return p.file.empty() ? p.reason : p.file + ": " + p.reason; }

std::string line(const Problem& p, const char* level)
{
    if (messageSettings().jsonErrors) {
        const Json object = {{"level", level},
                             {"file", p.file.empty() ? Json() : textToJson(p.file)},
                             {"offset", p.offset < 0 ? Json() : Json(p.offset)},
                             {"field", p.field.empty() ? Json() : Json(p.field)},
                             {"reason", textToJson(p.reason)}};
        return object.dump();
    }
    // The plain form leaves out field and offset; a warning reads "corvane: warning: FILE:
    // reason", an error has no level word.
    return "corvane: " + std::string(std::string(level) == "warning" ? "warning: " : "") + joined(p);
}

void print(const Problem& p, const char* level)
{
    endProgressLine();
    std::cerr << line(p, level) << '\n';
}

}  // namespace

MessageSettings& messageSettings()
{
    static MessageSettings settings;
    return settings;
}

FileError::FileError(std::string file, std::string reason) : FileError(Problem{std::move(file), std::move(reason)}) {}

// The base class is initialised first, so joined(p) reads the problem before it is moved from.
FileError::FileError(Problem p) : std::runtime_error(joined(p)), problem(std::move(p)) {}

Problem decodeProblem(const std::string& file, const std::exception& error)
{
    Problem problem{file, error.what()};
    // Other exceptions keep the defaults, an empty field and offset -1.
    if (const auto* decode = dynamic_cast<const DecodeError*>(&error)) {
        problem.field = decode->field();
        problem.offset = static_cast<std::int64_t>(decode->offset());
    }
    return problem;
}

// Call this straight after the failed call, since later library calls may change errno.
std::string systemReason() { return systemReason(errno); }

std::string systemReason(int error) { return std::strerror(error); }

std::string errorLine(const Problem& problem) { return line(problem, "error"); }

int reportFailure(const Problem& problem)
{
    print(problem, "error");
    return kExitFailure;
}

int reportFailure(const std::string& file, const std::string& reason) { return reportFailure(Problem{file, reason}); }

int reportUsageError(const std::string& command, const std::string& reason)
{
    print(Problem{{}, reason + " (see corvane " + command + " --help)"}, "error");
    return kExitUsage;
}

void warn(const Problem& problem) { print(problem, "warning"); }

void note(const std::string& line)
{
    // Returns before endProgressLine(), so a suppressed note leaves an open progress line as it
    // is.
    if (messageSettings().quiet) return;
    endProgressLine();
    std::cerr << line << '\n';
}

void setProgressLineOpen(bool open) { progressLineOpen = open; }

}  // namespace corvane::cli
