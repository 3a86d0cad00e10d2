// corvane decode KIND FILE and corvane encode KIND IN.json -o OUT.
#include "commands.h"
#include "record_forms.h"
#include "records_io.h"

#include "file_output.h"

#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

// Shared by both commands. decode uses only kind and file; for encode, file is the JSON input and
// the remaining members steer the output.
struct CodecOptions {
    std::string kind;
    std::string file;
    std::string out;
    bool square = false;
    bool unchecked = false;
};

std::string kindNames()
{
    std::string names;
    for (const RecordKind& kind : recordKinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    return names;
}

// The footer of decode and encode: one line per kind.
std::string kindList()
{
    std::string help = "Record kinds:";
    for (const RecordKind& kind : recordKinds()) help += std::string("\n  ") + kind.name + ": " + kind.description;
    return help;
}

// Defects of a hand-written form that give a box but no centre: the centre
// stays (0, 0), since nothing derives it from the box, and the querier's
// distance merge and priority suppression go by it.
void warnMissingCentres(const Json& value, const std::string& path, const std::string& file)
{
    // Elements extend the path by their index and object members by a dot and their key. In {"a":
    // [{}, {"rect": ...}]} the second element is reached as a[1], and the warning names
    // a[1].center.
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            warnMissingCentres(value[i], path + "[" + std::to_string(i) + "]", file);
        }
        return;
    }
    if (!value.is_object()) return;
    if (value.contains("rect") && !value.contains("center")) {
        Problem problem{file, path + ".center: not given, so (0, 0): the centre is not derived from rect, and the "
                                     "querier merges defects by their centres"};
        problem.field = path + ".center";
        warn(problem);
    }
    // The walk goes on into the members even after a warning, so objects nested deeper are looked
    // at too. At the root the path is empty, and the first key is taken without a leading dot.
    for (auto it = value.begin(); it != value.end(); ++it) {
        warnMissingCentres(it.value(), path.empty() ? it.key() : path + "." + it.key(), file);
    }
}

// The parts of the record that its collector would refuse or leave out, as
// errors or warnings naming the field. False when the record is not to be
// written: its collector would refuse it (unless --unchecked), or, with
// --strict, leave a part of it out.
bool reportIssues(const RecordKind& kind, const CodecOptions& options, const std::vector<std::uint8_t>& bytes)
{
    // A kind that sets no check has nothing to report and is written as it is.
    if (!kind.check) return true;
    // Plain lines stop after this many; --json-errors gives every one.
    constexpr std::size_t kShown = 20;
    const std::vector<records::Issue> issues = kind.check(bytes);
    bool write = true;
    std::size_t shown = 0;
    for (const records::Issue& issue : issues) {
        Problem problem{options.file, issue.message()};
        problem.field = issue.field;
        // The two switches act on separate cases. --unchecked turns a refusal into a warning, even
        // under --strict, and --strict turns a left-out part into an error, even with --unchecked.
        const bool error = (issue.refused && !options.unchecked) || (!issue.refused && messageSettings().strict);
        if (error) {
            problem.reason += issue.refused ? "; not written (--unchecked writes it)" : "; not written (--strict)";
            write = false;
        }
        // True once at most, on reaching the 21st issue: with 25 issues it says that 5 more
        // follow. The loop still visits those without printing them, because any of them can set
        // write to false.
        if (!messageSettings().jsonErrors && shown == kShown) {
            warn(Problem{options.file, std::to_string(issues.size() - shown) + " more parts of the record that the " +
                                           kind.name + " collector refuses or leaves out"});
        }
        if (messageSettings().jsonErrors || shown < kShown) {
            if (error) {
                // The exit code returned here is dropped; returning false makes runEncode exit
                // with kExitFailure.
                reportFailure(problem);
            } else {
                warn(problem);
            }
        }
        ++shown;
    }
    return write;
}

int runDecode(const CodecOptions& options)
{
    // addKind() admits only names taken from recordKinds(), so the pointer is used without a null
    // test.
    const RecordKind* kind = findRecordKind(options.kind);
    try {
        const cv::Mat matrix = readRecordFile(options.file);
        if (matrix.empty()) return reportFailure(options.file, "empty, holds no record");
        const RecordMatrixBytes bytes(matrix);
        ByteReader reader = bytes.reader();
        Json form;
        // Decoding has its own handler so that the message can add a hint drawn from the matrix,
        // which the outer handler no longer has in scope.
        try {
            form = kind->decode(reader);
        } catch (const std::exception& e) {
            Problem problem = decodeProblem(options.file, e);
            problem.reason += recordKindHint(matrix);
            return reportFailure(problem);
        }
        // The decoder leaves the reader just behind the record, and that offset is compared with
        // the whole matrix to judge what follows it.
        const RecordEnd end = recordEnd(matrix, reader.offset());
        Problem trailing{options.file, recordEndNote(kind->name, end) + (end.clean() ? "" : recordKindHint(matrix))};
        trailing.offset = static_cast<std::int64_t>(end.end);
        // Tested before anything is printed, so a strict failure leaves stdout empty. Without
        // --strict the JSON is printed, the trailing data is only a warning and the exit code is
        // 0.
        if (!end.clean() && messageSettings().strict) return reportFailure(trailing);
        std::cout << formatJson(form) << '\n';
        if (end.clean()) {
            note(recordEndNote(kind->name, end));
        } else {
            warn(trailing);
        }
        return 0;
    } catch (const FileError& e) {
        return reportFailure(e.problem);
    }
}

int runEncode(const CodecOptions& options)
{
    const RecordKind* kind = findRecordKind(options.kind);
    Json form;
    try {
        const std::vector<std::uint8_t> text = readFileBytes(options.file);
        form = Json::parse(text.begin(), text.end());
    } catch (const FileError& e) {
        return reportFailure(e.problem);
    } catch (const Json::exception& e) {
        // The parser's own "[json.exception.parse_error.101] " tag says nothing to the user.
        const std::string what = e.what();
        // The search runs backwards from the first space, so only a tag at the very start is found
        // and a later "] " in the message is left alone. For "[json.exception.parse_error.101]
        // parse error" the space is at index 32, the match at 31, and the text kept begins at 33.
        const std::size_t tag = what.rfind("] ", what.find(' '));
        return reportFailure(options.file, "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    } catch (const std::exception& e) {
        return reportFailure(options.file, std::string("not JSON: ") + e.what());
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = kind->encode(form);
    } catch (const std::exception& e) {
        return reportFailure(options.file, e.what());
    }
    // Looks at the form rather than the bytes, because once encoded a missing centre is the same
    // as one given as (0, 0). These warnings do not stop the write.
    if (std::string(kind->name) == "defects") warnMissingCentres(form, "", options.file);
    // Comes before any output is opened, so a record that is turned down leaves an existing output
    // file untouched.
    if (!reportIssues(*kind, options, bytes)) return kExitFailure;
    try {
        // An image name gets the square matrix even without --square. For "-" the record's exact
        // bytes go out unless --square is given.
        if (options.square || (!isStandardStream(options.out) && isImagePath(options.out))) {
            // A square record matrix, as the library hands out its own records.
            writeRecordOutput(options.out, squareRecordMatrix(bytes));
        } else {
            writeFileWhole(options.out, bytes);
        }
    } catch (const FileError& e) {
        return reportFailure(e.problem);
    }
    // The count is that of the record itself, without the zeros that fill up a square matrix.
    note(std::string(kind->name) + " record of " + std::to_string(bytes.size()) + " bytes written to " + options.out);
    return 0;
}

// The allowed names, the help text and the footer all come from recordKinds(), so a new kind shows
// up in both commands without a change here. The option writes into options.kind during parsing,
// so options must live until then.
CLI::Option* addKind(CLI::App* command, CodecOptions& options)
{
    std::vector<std::string> names;
    for (const RecordKind& kind : recordKinds()) names.push_back(kind.name);
    command->footer(kindList());
    return command->add_option("kind", options.kind, "Record kind: " + kindNames() + " (listed below)")
        ->required()
        ->check(CLI::IsMember(names));
}

}  // namespace

void addDecodeCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<CodecOptions>();
    CLI::App* command = app.add_subcommand(
        "decode", "Print a record file as JSON on stdout, and on stderr where the record ended (" + kindNames() + ")");
    // Positionals are filled in the order they are added, so the kind has to be registered before
    // the file.
    addKind(command, *options);
    command->add_option("file", options->file, "Record file (raw bytes, .png, .tif; - reads stdin)")->required();
    command->callback([&run, options] { run = [options] { return runDecode(*options); }; });
}

void addEncodeCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<CodecOptions>();
    CLI::App* command = app.add_subcommand(
        "encode", "Make a record file from its JSON form (" + kindNames() +
                      "); what its collector would leave out is a warning naming the field, what it would refuse an "
                      "error");
    addKind(command, *options);
    // Stored in the member decode uses for its record file, so the messages of runEncode name the
    // JSON input.
    command->add_option("json", options->file, "JSON form of the record, as decode prints it (- reads stdin)")
        ->required();
    command->add_option("-o,--out", options->out,
                        "Output: raw bytes, or a square record matrix for .png/.tif; - writes raw bytes to stdout")
        ->required()
        ->check(kNotEmpty);
    command->add_flag("--unchecked", options->unchecked,
                      "Write a record that its collector would refuse (a unit count over the limit), to reproduce "
                      "one; the refusal is then a warning");
    command->add_flag("--square", options->square,
                      "Raw output as the bytes of a square record matrix (the record, then zeros), as classify --out "
                      "writes them");
    // The inner closure holds its own share of the options, which keeps the parsed values alive
    // until the action runs.
    command->callback([&run, options] { run = [options] { return runEncode(*options); }; });
}

}  // namespace corvane::cli
