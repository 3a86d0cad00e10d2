#include "commands.h"
#include "json_out.h"
#include "records_io.h"

#include "query/defect_records.h"

#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

struct QueryOptions {
    std::vector<std::string> files;
    bool hasPosition = false;
    int position = 1;
};

int runQuery(const QueryOptions& options)
{
    try {
        const std::vector<cv::Mat> inputs = readRecordFiles(options.files);
        // Decode each file on its own first, so that a bad record is reported
        // with the name of its file.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].empty()) continue;
            try {
                ByteReader reader(inputs[i]);
                PanelDefectResult record;
                decodePanelDefectResult(reader, record);
            } catch (const std::exception& e) {
                throw FileError(options.files[i] + ": " + e.what());
            }
        }
        const PCBPanelResultQuerier querier(inputs);
        if (!options.hasPosition) {
            std::cout << toJson(querier).dump(2) << '\n';
            return 0;
        }
        const PCBDefectBase* defect = querier.getDefectBasicInfoById(options.position);
        std::size_t position = 0;
        const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (all[k] == defect) position = k + 1;
        }
        std::cout << toJson(defect, position).dump(2) << '\n';
        return 0;
    } catch (const FileError& e) {
        return reportFailure(e.what());
    } catch (const std::exception& e) {
        return reportFailure(std::string("defect results rejected: ") + e.what());
    }
}

}  // namespace

void addQueryCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<QueryOptions>();
    CLI::App* command =
        app.add_subcommand("query", "Run the panel defect querier on the defect result files of one panel");
    command->add_option("files", options->files, "Defect result files (raw bytes, .png, .tif)")->required();
    CLI::Option* position = command->add_option("-p,--position", options->position,
                        "Print only the defect at this 1-based position of the area-ordered list (clamped; null "
                        "when the panel has no defect)");
    command->callback([&run, options, position] {
        options->hasPosition = position->count() > 0;
        run = [options] { return runQuery(*options); };
    });
}

}  // namespace corvane::cli
