// What the tool tells its user on stderr: errors, warnings and notes, as
// plain lines ("corvane: FILE: reason") or, for scripts, one JSON object per
// error. Stdout carries only data.
#ifndef CORVANE_CLI_MESSAGES_H
#define CORVANE_CLI_MESSAGES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane::cli {

// How messages are shown; set once from the tool's options before a
// subcommand runs.
struct MessageSettings {
    bool quiet = false;       // no notes, only warnings and errors
    bool jsonErrors = false;  // errors and warnings as JSON objects
    bool strict = false;      // warnings about records end as errors
};
MessageSettings& messageSettings();

// One failure: the file it concerns (may be empty), the reason in plain
// words, and for a record that does not decode the field and the byte
// offset where it broke.
struct Problem {
    Problem(std::string file = {}, std::string reason = {}) : file(std::move(file)), reason(std::move(reason)) {}
    std::string file;
    std::string reason;
    std::string field;
    std::int64_t offset = -1;
};

// A failure tied to one file; what() is "FILE: reason".
struct FileError : std::runtime_error {
    FileError(std::string file, std::string reason);
    explicit FileError(Problem problem);
    Problem problem;
};

// The problem of a record that did not decode: its reason the error's
// message, and for the decoder's DecodeError the field and offset it names.
Problem decodeProblem(const std::string& file, const std::exception& error);

// The system's reason for the last failed call (errno), in plain words.
std::string systemReason();
std::string systemReason(int error);

// The line an error prints, without its line end: "corvane: FILE: reason",
// or with --json-errors the JSON object.
std::string errorLine(const Problem& problem);

// Prints an error and returns kExitFailure.
int reportFailure(const Problem& problem);
int reportFailure(const std::string& file, const std::string& reason);
// Prints a usage error that the options' values make (one line pointing at
// the subcommand's help) and returns kExitUsage.
int reportUsageError(const std::string& command, const std::string& reason);
// Prints a warning about a file.
void warn(const Problem& problem);
// Prints a note (what was written, where a record ended) unless quiet.
void note(const std::string& line);

// A progress bar is being redrawn in place on stderr: the next message
// first ends its line, so that it starts a line of its own.
void setProgressLineOpen(bool open);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_MESSAGES_H
