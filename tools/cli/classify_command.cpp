#include "commands.h"
#include "json_out.h"
#include "records_io.h"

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
    try {
        std::vector<cv::Mat> inputs = readRecordFiles(options.files);
        checkEachRecordDecodes(options.files, inputs, [](ByteReader& reader) {
            ClassifyResult record;
            decodeClassifyResult(reader, record);
        });
        PCBClassifyCollector collector(inputs);
        std::cout << formatJson(toJson(collector.getPCBImageInfo())) << '\n';
        if (!options.out.empty()) writeRecordOutput(options.out, collector.getSerialiedPCBImageInfo());
        return 0;
    } catch (const FileError& e) {
        return reportFailure(e.what());
    } catch (const std::exception& e) {
        return reportFailure(std::string("classification records do not decode: ") + e.what());
    }
}

}  // namespace

void addClassifyCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<ClassifyOptions>();
    CLI::App* command = app.add_subcommand("classify", "Run the classification collector on one record file per camera");
    command->add_option("files", options->files, "Classification record files (raw bytes, .png, .tif)")->required();
    command->add_option("-o,--out", options->out,
                        "Also write the serialized PCBImageInfo (raw bytes, or a lossless .png)");
    command->callback([&run, options] { run = [options] { return runClassify(*options); }; });
}

}  // namespace corvane::cli
