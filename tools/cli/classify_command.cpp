/*
 * Registers the classify subcommand and runs it. Parsing only stores a closure in the caller's
 * Action; the work starts when that closure is called. The input names are then expanded, read
 * into matrices and test-decoded one by one before the collector gets them all together. The
 * RunLog is created ahead of any reading and echoed before the result or a failure is reported.
 */
#include "commands.h"
#include "json_out.h"
#include "records_io.h"
#include "run_log.h"

#include "classify/classify_records.h"

#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

struct ClassifyOptions {
    std::vector<std::string> files;
    std::string out;
};

int runClassify(const ClassifyOptions& options)
{
    RunLog log;
    try {
        const std::vector<std::string> files = expandInputs(options.files);
        std::vector<cv::Mat> inputs = readRecordFiles(files);
        // The decoded record is dropped: the collector below is given the raw matrices, not these
        // results.
        checkEachRecord(files, inputs, [](ByteReader& reader) {
            ClassifyResult record;
            decodeClassifyResult(reader, record);
        });
        PCBClassifyCollector collector(inputs);
        log.echo();
        if (!options.out.empty()) {
            writeRecordOutput(options.out, collector.getSerialiedPCBImageInfo());
            note("serialized PCBImageInfo written to " + options.out);
        }
        // With "-o -" stdout already carries the serialized record, so the JSON is left out to
        // keep the two from mixing.
        if (options.out != "-") std::cout << formatJson(toJson(collector.getPCBImageInfo())) << '\n';
        return 0;
    } catch (const FileError& e) {
        log.echo();
        return reportFailure(e.problem);
    } catch (const std::exception& e) {
        log.echo();
        return reportFailure("", std::string("classification records do not decode: ") + e.what());
    }
}

}  // namespace

void addClassifyCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<ClassifyOptions>();
    CLI::App* command = app.add_subcommand("classify", "Run the classification collector on one record file per camera");
    command->add_option("files", options->files, "Classification record files (raw bytes, .png, .tif; - stdin; a folder: its files)")->required();
    command->add_option("-o,--out", options->out,
                        "Also write the serialized PCBImageInfo (raw bytes, or a lossless .png; - stdout instead of the JSON)")
        ->check(kNotEmpty);
    command->footer(std::string(kLogHelp) + "\n" + kFileOrderHelp);
    // The options are shared with the closure because it runs after this function has returned.
    // run is captured by reference, so the caller's Action must outlive parsing.
    command->callback([&run, options] { run = [options] { return runClassify(*options); }; });
}

}  // namespace corvane::cli
