// corvane decode KIND FILE and corvane encode KIND IN.json -o OUT.
#include "commands.h"
#include "record_forms.h"
#include "records_io.h"

#include "devkit/record_files.h"

#include <fstream>
#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

struct CodecOptions {
    std::string kind;
    std::string file;
    std::string out;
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

int runDecode(const CodecOptions& options)
{
    const RecordKind* kind = findRecordKind(options.kind);
    try {
        const cv::Mat matrix = readRecordFiles({options.file}).front();
        if (matrix.empty()) return reportFailure(options.file + ": empty, holds no record");
        ByteReader reader(matrix);
        const std::size_t total = reader.remaining();
        Json form;
        try {
            form = kind->decode(reader);
        } catch (const std::exception& e) {
            return reportFailure(options.file + ": " + e.what());
        }
        std::cout << formatJson(form) << '\n';
        std::cerr << kind->name << " record ends at byte " << reader.offset() << " of " << total << "; "
                  << reader.remaining() << " bytes left after it\n";
        return 0;
    } catch (const FileError& e) {
        return reportFailure(e.what());
    }
}

int runEncode(const CodecOptions& options)
{
    const RecordKind* kind = findRecordKind(options.kind);
    std::ifstream in(options.file, std::ios::binary);
    if (!in) return reportFailure(options.file + ": cannot open");
    Json form;
    try {
        form = Json::parse(in);
    } catch (const std::exception& e) {
        return reportFailure(options.file + ": not JSON: " + e.what());
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = kind->encode(form);
    } catch (const std::exception& e) {
        return reportFailure(options.file + ": " + e.what());
    }
    try {
        if (devkit::isImagePath(options.out)) {
            // A square record matrix, as the library hands out its own records.
            writeRecordOutput(options.out, encodeToMatrix(bytes.size(), [&](ByteWriter& writer) {
                writer.writeBytes(bytes.data(), bytes.size());
            }));
        } else {
            cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
            writeRecordOutput(options.out, bytes.empty() ? cv::Mat() : raw);
        }
    } catch (const FileError& e) {
        return reportFailure(e.what());
    }
    std::cerr << kind->name << " record of " << bytes.size() << " bytes written to " << options.out << '\n';
    return 0;
}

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
    addKind(command, *options);
    command->add_option("file", options->file, "Record file (raw bytes, .png, .tif)")->required();
    command->callback([&run, options] { run = [options] { return runDecode(*options); }; });
}

void addEncodeCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<CodecOptions>();
    CLI::App* command = app.add_subcommand("encode", "Make a record file from its JSON form (" + kindNames() + ")");
    addKind(command, *options);
    command->add_option("json", options->file, "JSON form of the record, as decode prints it")->required();
    command->add_option("-o,--out", options->out, "Output: raw bytes, or a square record matrix for .png/.tif")
        ->required();
    command->callback([&run, options] { run = [options] { return runEncode(*options); }; });
}

}  // namespace corvane::cli
