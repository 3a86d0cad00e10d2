#include "commands.h"
#include "json_out.h"
#include "pictures.h"
#include "records_io.h"

#include "query/defect_collect.h"
#include "query/defect_records.h"

#include <algorithm>
#include <iostream>
#include <memory>

namespace corvane::cli {

namespace {

struct QueryOptions {
    std::vector<std::string> files;
    bool hasPosition = false;
    int position = 1;
    std::string render;
    bool showInput = false;
};

// The defects the querier collects before it merges them, taken the way it
// takes them: the results with a source, when all carry the same unit
// counts, ordered by source; the present unit of each slot, then the
// panel-level lists; type codes 0 to 42 only.
std::vector<PCBDefectBase> collectedInputs(const std::vector<cv::Mat>& inputs)
{
    PanelResults results = decodeSourcedResults(inputs);
    if (results.empty() || !sameUnitLayout(results)) return {};
    orderBySource(results);
    const DefectBuckets buckets = collectDefects(buildUnitTables(results), results);
    std::vector<PCBDefectBase> defects;
    for (const DefectBucket& bucket : buckets) {
        for (const PCBDefectBase* d : bucket) defects.push_back(*d);
    }
    return defects;
}

void renderQuery(const QueryOptions& options, const std::vector<cv::Mat>& inputs, PCBPanelResultQuerier& querier)
{
    const std::vector<PCBDefectBase> collected = options.showInput ? collectedInputs(inputs) : std::vector<PCBDefectBase>{};
    writePicture(options.render, renderPanel(querier.getAllDefectBasicInfos(), collected).image);
    std::cerr << "picture of " << querier.getDefectCount() << " defects";
    if (options.showInput) std::cerr << " over " << collected.size() << " collected input defects";
    std::cerr << " written to " << options.render << '\n';
}

int runQuery(const QueryOptions& options)
{
    try {
        const std::vector<cv::Mat> inputs = readRecordFiles(options.files);
        checkEachRecordDecodes(options.files, inputs, [](ByteReader& reader) {
            PanelDefectResult record;
            decodePanelDefectResult(reader, record);
        });
        PCBPanelResultQuerier querier(inputs);
        if (!options.render.empty()) renderQuery(options, inputs, querier);
        if (!options.hasPosition) {
            std::cout << formatJson(toJson(querier)) << '\n';
            return 0;
        }
        const PCBDefectBase* defect = querier.getDefectBasicInfoById(options.position);
        std::size_t position = 0;
        const std::vector<const PCBDefectBase*> all = querier.getAllDefectBasicInfos();
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (all[k] == defect) position = k + 1;
        }
        std::cout << formatJson(toJson(defect, position)) << '\n';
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
    CLI::Option* render = command->add_option(
        "--render", options->render,
        "Also draw the final defects as boxes at their rect, coloured by category, into this image (.png)");
    command->add_flag("--show-input", options->showInput,
                      "With --render: draw the collected input defects faintly under the final ones")
        ->needs(render);
    command->callback([&run, options, position] {
        options->hasPosition = position->count() > 0;
        run = [options] { return runQuery(*options); };
    });
}

}  // namespace corvane::cli
