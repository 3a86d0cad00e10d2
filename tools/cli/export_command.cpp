// corvane export BOARD...: a run's final defects and boards as flat tables,
// in JSON Lines and CSV, for analytics engines (DuckDB, Spark, pandas).
#include "commands.h"
#include "file_output.h"
#include "progress.h"
#include "records_io.h"
#include "report_model.h"
#include "run_log.h"
#include "value_forms.h"

#include "corvane/defect_categories.h"
#include "platform/file_system.h"
#include "query/querier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

struct ExportOptions {
    std::vector<std::string> boards;
    std::string boardId;
    std::vector<std::string> formats;
    std::string out = "export";
    std::string partition;
};

// One row in both forms at once, so that the two carry the same columns in
// the same order with the same values: a JSON object and a CSV record.
// Missing values (null, a float that is not finite, an empty text) are null
// in JSON and an empty field in CSV, which every reader takes for null.
class Row {
public:
    void text(const char* name, const std::string& value)
    {
        if (value.empty()) return null(name);
        add(name, Json(textToJson(value)).dump(), csvField(value));
    }
    void integer(const char* name, std::int64_t value)
    {
        const std::string digits = std::to_string(value);
        add(name, digits, digits);
    }
    void count(const char* name, std::size_t value) { integer(name, static_cast<std::int64_t>(value)); }
    // The shortest decimal that reads back to the value, always with a point
    // or an exponent, so that both readers take the column for a
    // floating-point one.
    void real(const char* name, double value) { shortest(name, value); }
    void real(const char* name, float value) { shortest(name, value); }
    template <class Real>
    void shortest(const char* name, Real value)
    {
        if (!std::isfinite(value)) return null(name);
        char digits[40];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        std::string number(digits, end);
        if (number.find_first_of(".e") == std::string::npos) number += ".0";
        add(name, number, number);
    }
    void boolean(const char* name, bool value) { add(name, value ? "true" : "false", value ? "true" : "false"); }
    void null(const char* name) { add(name, "null", ""); }
    // A JSON array of texts; in CSV the texts joined by '|'.
    void texts(const char* name, const std::vector<std::string>& values)
    {
        std::string json = "[", joined;
        for (std::size_t k = 0; k < values.size(); ++k) {
            json += (k ? "," : "") + Json(textToJson(values[k])).dump();
            joined += (k ? "|" : "") + values[k];
        }
        add(name, json + "]", csvField(joined));
    }

    const std::vector<std::string>& names() const { return names_; }
    std::string jsonLine() const { return json_ + "}\n"; }
    std::string csvLine() const { return csv_ + "\n"; }
    std::string csvHeader() const
    {
        std::string header;
        for (std::size_t k = 0; k < names_.size(); ++k) header += (k ? "," : "") + names_[k];
        return header + "\n";
    }

private:
    // Quoted when it holds a comma, a quote or a line end; quotes doubled.
    static std::string csvField(const std::string& value)
    {
        if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
        std::string quoted = "\"";
        for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    }
    void add(const char* name, const std::string& json, const std::string& csv)
    {
        json_ += (names_.empty() ? "{" : ",") + Json(name).dump() + ":" + json;
        csv_ += (names_.empty() ? "" : ",") + csv;
        names_.emplace_back(name);
    }

    std::vector<std::string> names_;
    std::string json_;
    std::string csv_;
};

// What was read of one board.
struct BoardExport {
    std::string key;
    std::string folder;
    std::vector<std::string> defectFiles;
    std::optional<PCBPanelResultQuerierImpl> querier;  // its defect results decoded
    std::optional<PCBImageInfo> classification;       // its classification records decoded
    int learnStage = 0;                                // the first collected stage of its learn records
    std::vector<Problem> problems;                     // what could not be read
    std::string error;                                 // the first of them, for the row
};

const char* kHiveDefault = "__HIVE_DEFAULT_PARTITION__";

// A product's partition folder, "product=NAME", with the bytes that a path
// or a reader of the name would take for something else written %XX, as
// Hive-style writers do; a board without a product goes to the default
// partition.
std::string partitionFolder(const std::string& product)
{
    if (product.empty()) return std::string("product=") + kHiveDefault;
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = "product=";
    for (const char c : product) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || (c == '.' && name.size() > 8)) {
            name += c;
        } else {
            name += '%';
            name += kHex[u >> 4];
            name += kHex[u & 15];
        }
    }
    return name;
}

std::string productOf(const BoardExport& board)
{
    return board.classification && board.classification->valid ? board.classification->productName : std::string();
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

void addProblem(BoardExport& board, Problem problem)
{
    if (board.error.empty()) board.error = problem.file.empty() ? problem.reason : problem.file + ": " + problem.reason;
    board.problems.push_back(std::move(problem));
}

BoardExport readBoard(const std::string& folder, const std::string& key)
{
    BoardExport board;
    board.folder = folder;
    board.key = key;
    std::error_code error;
    if (!fs::is_directory(platform::systemPath(folder), error)) {
        addProblem(board, {folder, "not a folder"});
        return board;
    }
    const BoardFiles files = boardFilesIn(folder);
    if (files.classify.empty() && files.defects.empty() && files.learn.empty()) {
        addProblem(board, {folder, "no record files in classify/, defects/ or learn/"});
        return board;
    }
    RunLog log;
    board.defectFiles = files.defects;
    if (!files.defects.empty()) {
        try {
            const std::vector<cv::Mat> inputs = readRecordFiles(files.defects);
            PanelIntake intake(inputs);
            checkEachRecord(files.defects, inputs, [&intake](ByteReader& reader) { intake.decodeNext(reader); });
            board.querier.emplace(std::move(intake), AccountDetail::Defects);
        } catch (const FileError& e) {
            addProblem(board, e.problem);
        } catch (const std::exception& e) {
            addProblem(board, {folder, std::string("defect results rejected: ") + e.what()});
        }
    }
    if (!files.classify.empty()) {
        const ClassifyReport classify = classifyReport(files.classify);
        if (classify.error.empty()) {
            board.classification = classify.info;
        } else {
            addProblem(board, classify.failure);
        }
    }
    for (const auto& stage : files.learn) {
        const LearnReport learn = learnReport(stage.first, stage.second);
        if (!learn.error.empty()) {
            addProblem(board, learn.failure);
        } else if (board.learnStage == 0) {
            board.learnStage = learn.stage;
        }
    }
    log.echo();
    return board;
}

// Where a final defect came from: its own input defect's file and place,
// and every input defect that makes it, as "FILE#INDEX" (the defect's index
// in its result).
struct DefectSource {
    std::string file;
    DefectPlace place;
    std::vector<std::string> lineage;
};

DefectSource sourceOf(const BoardExport& board, const PanelAccount& account, std::size_t position)
{
    DefectSource source;
    const DefectRef* first = account.lineageBegin(position);
    source.file = fileName(board.defectFiles.at(first->result));
    source.place = account.place(*first);
    for (const DefectRef* ref = first; ref != account.lineageEnd(position); ++ref) {
        source.lineage.push_back(fileName(board.defectFiles.at(ref->result)) + "#" + std::to_string(ref->index));
    }
    return source;
}

// The columns of a defect row: where the final defect came from, its
// record, and the input defects that make it.
void defectRow(Row& row, const BoardExport& board, bool withProduct, const DefectSource& source,
               const PCBDefectBase& d, std::size_t position)
{
    const DefectPlace& place = source.place;
    const DefectTypeName category = PCBPanelResultQuerier::getDefectTypeName(&d);
    row.text("board", board.key);
    if (withProduct) row.text("product", productOf(board));
    row.text("file", source.file);
    row.integer("source", place.sourceId);
    row.text("unitKind", place.unitKind ? std::string(1, place.unitKind) : std::string());
    if (place.unitKind) {
        row.integer("unitIndex", place.unitIndex);
    } else {
        row.null("unitIndex");
    }
    row.text("path", placePath(place));
    row.count("position", position + 1);
    row.integer("id", d.id);
    row.integer("type", d.type);
    row.text("category", defectCategory(category).name);
    row.integer("categoryValue", category);
    row.real("rectX", d.rect.x);
    row.real("rectY", d.rect.y);
    row.real("rectWidth", d.rect.width);
    row.real("rectHeight", d.rect.height);
    row.real("centerX", d.center.x);
    row.real("centerY", d.center.y);
    row.integer("frameId", d.frameId);
    row.real("frameCenterX", d.frameCenter.x);
    row.real("frameCenterY", d.frameCenter.y);
    row.real("frameRectX", d.frameRect.x);
    row.real("frameRectY", d.frameRect.y);
    row.real("frameRectWidth", d.frameRect.width);
    row.real("frameRectHeight", d.frameRect.height);
    row.integer("attr1", d.attr1);
    row.integer("attr2", d.attr2);
    row.integer("attr3", d.attr3);
    row.integer("attr4", d.attr4);
    row.count("merged", source.lineage.empty() ? 0 : source.lineage.size() - 1);
    row.texts("lineage", source.lineage);
}

// "withoutSource" as the column "droppedWithoutSource".
std::string droppedColumn(Drop reason)
{
    std::string key = dropKey(reason);
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return "dropped" + key;
}

// The columns of a board row: its classification and learn stage, whether
// its records were read, and its defects by category and by the reason
// they were left out. Counts are null when the board has no decoded defect
// results.
void boardRow(Row& row, const BoardExport& board, bool withProduct)
{
    row.text("board", board.key);
    if (withProduct) row.text("product", productOf(board));
    row.text("folder", board.folder);
    const PCBImageInfo* info = board.classification ? &*board.classification : nullptr;
    if (info) {
        row.boolean("classified", info->valid);
        row.text("productSubName", info->valid ? info->productSubName : std::string());
        if (info->valid) {
            row.real("confidence", info->confidence);
            row.boolean("rotate", info->rotate);
        } else {
            row.null("confidence");
            row.null("rotate");
        }
    } else {
        for (const char* name : {"classified", "productSubName", "confidence", "rotate"}) row.null(name);
    }
    if (board.learnStage > 0) {
        row.integer("learnStage", board.learnStage);
    } else {
        row.null("learnStage");
    }
    row.boolean("decoded", board.problems.empty());
    const PanelAccount* account = board.querier ? &board.querier->account : nullptr;
    row.boolean("allResultsDropped",
                account && !allDroppedReason(account->outcome, account->resultsWith(ResultFate::WithoutSource)).empty());
    row.text("error", board.error);
    std::array<std::size_t, kDefectCategoryCount> categories{};
    if (board.querier) {
        for (const PCBDefectBase* d : board.querier->defects) {
            ++categories[static_cast<std::size_t>(PCBPanelResultQuerier::getDefectTypeName(d))];
        }
    }
    const auto counted = [&row, account](const char* name, std::size_t value) {
        if (account) {
            row.count(name, value);
        } else {
            row.null(name);
        }
    };
    counted("inputDefects", account ? account->reported : 0);
    counted("collected", account ? account->collected : 0);
    counted("defects", account ? account->finals : 0);
    for (const DefectCategoryInfo& c : kDefectCategories) counted(c.name, categories[static_cast<std::size_t>(c.value)]);
    for (std::size_t k = 0; k < kDropKinds; ++k) {
        const std::string name = droppedColumn(static_cast<Drop>(k));
        counted(name.c_str(), account ? account->dropped[k] : 0);
    }
}

// A file written as the rows come, by the platform's pieces for a file
// replaced whole: a temporary beside it, made exclusively and never through
// a link, kept open and written on, synced and renamed over the file only
// once the run is through. Removed when it is not placed.
class OutputFile {
public:
    OutputFile(std::string path, const std::string& header) : path_(std::move(path))
    {
        if (!platform::writePending(path_, header.data(), header.size(), true, file_)) {
            throw FileError(writeProblem(path_, file_.error));
        }
    }
    ~OutputFile() { platform::discardPending(file_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::string& text)
    {
        buffer_ += text;
        if (buffer_.size() >= kBufferBytes) flush();
    }
    // Every row is on stable storage and nothing but a file stands at the
    // path.
    void finish()
    {
        flush();
        std::error_code error;
        if (fs::is_directory(platform::systemPath(path_), error)) throw FileError(path_, "is a folder");
        platform::startSync(file_);
        if (!platform::syncPending(file_)) throw FileError(writeProblem(path_, file_.error));
    }
    void place()
    {
        if (!platform::replaceWithPending(file_)) throw FileError(writeProblem(path_, file_.error));
    }

private:
    static constexpr std::size_t kBufferBytes = 1 << 20;

    void flush()
    {
        if (!buffer_.empty() && !platform::appendPending(file_, buffer_.data(), buffer_.size())) {
            throw FileError(writeProblem(path_, file_.error));
        }
        buffer_.clear();
    }

    std::string path_;
    platform::PendingFile file_;
    std::string buffer_;
};

enum class Format { Jsonl, Csv };
const char* ending(Format format) { return format == Format::Jsonl ? ".jsonl" : ".csv"; }

// Where the rows go: one file per table and format, in each partition's
// folder when the rows are partitioned by product.
class Tables {
public:
    Tables(std::string out, bool oneFile, bool partitioned, std::vector<Format> formats)
        : out_(std::move(out)), oneFile_(oneFile), partitioned_(partitioned), formats_(std::move(formats))
    {
    }

    // table: "defects" or "boards"; header: a row of the table, for its names.
    void add(const std::string& partition, const std::string& table, const Row& row, const Row& header)
    {
        for (const Format format : formats_) {
            OutputFile& file = open(partition, table, format, header);
            file.write(format == Format::Jsonl ? row.jsonLine() : row.csvLine());
        }
    }
    // Every table in each folder, even without rows (a CSV then holds its
    // header), so that a reader finds what it looks for.
    void touch(const std::string& partition, const Row& defectHeader, const Row& boardHeader)
    {
        for (const Format format : formats_) {
            open(partition, "defects", format, defectHeader);
            open(partition, "boards", format, boardHeader);
        }
    }
    // Puts every file in its place, once each one can go there; the paths
    // written.
    std::vector<std::string> place()
    {
        for (auto& file : files_) file.second->finish();
        std::vector<std::string> paths;
        for (auto& file : files_) {
            file.second->place();
            paths.push_back(file.first);
        }
        return paths;
    }
    bool partitioned() const { return partitioned_; }

    std::string pathOf(const std::string& partition, const std::string& table, Format format) const
    {
        if (oneFile_) {
            if (table == "defects") return out_;
            const fs::path path(out_);
            return (path.parent_path() / (path.stem().string() + "-boards" + path.extension().string())).generic_string();
        }
        fs::path folder(out_);
        if (partitioned_) folder /= partition;
        return (folder / (table + ending(format))).generic_string();
    }

private:
    OutputFile& open(const std::string& partition, const std::string& table, Format format, const Row& header)
    {
        const std::string path = pathOf(partition, table, format);
        auto found = files_.find(path);
        if (found == files_.end()) {
            const std::string parent = fs::path(path).parent_path().generic_string();
            if (!parent.empty()) createFolders(parent);
            auto file = std::make_unique<OutputFile>(path, format == Format::Csv ? header.csvHeader() : std::string());
            found = files_.emplace(path, std::move(file)).first;
        }
        return *found->second;
    }

    std::string out_;
    bool oneFile_;
    bool partitioned_;
    std::vector<Format> formats_;
    std::map<std::string, std::unique_ptr<OutputFile>> files_;
};

// The tables of an earlier export in the partition folders of out that this
// run did not write: removed, so that a reader of the folder sees this run
// only. Other files are left alone.
void removeStalePartitions(const std::string& out, const std::vector<std::string>& written)
{
    const std::set<std::string> keep(written.begin(), written.end());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(platform::systemPath(out), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("product=", 0) != 0 || !entry.is_directory(error)) continue;
        for (const char* table : {"defects.jsonl", "defects.csv", "boards.jsonl", "boards.csv"}) {
            const std::string path = (fs::path(out) / name / table).generic_string();
            if (!keep.count(path)) fs::remove(platform::systemPath(path), error);
        }
        fs::remove(entry.path(), error);  // only when nothing else is in it
    }
}

int usageError(const std::string& reason) { return reportUsageError("export", reason); }

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int runExport(const ExportOptions& options)
{
    prepareLog();
    if (options.boards.size() > 1 && !options.boardId.empty()) {
        return usageError("--board-id names one board; " + std::to_string(options.boards.size()) + " boards given");
    }
    std::vector<Format> formats;
    for (const std::string& f : options.formats) {
        if (f == "jsonl" || f == "both") formats.push_back(Format::Jsonl);
        if (f == "csv" || f == "both") formats.push_back(Format::Csv);
    }
    const bool oneFile = endsWith(options.out, ".jsonl") || endsWith(options.out, ".csv");
    if (oneFile) {
        const Format named = endsWith(options.out, ".csv") ? Format::Csv : Format::Jsonl;
        if (!formats.empty() && (formats.size() > 1 || formats.front() != named)) {
            return usageError("--out " + options.out + " is one file of the form its ending names; --format asks for another");
        }
        if (!options.partition.empty()) return usageError("--partition writes folders; --out names a file");
        formats = {named};
    }
    if (formats.empty()) formats = {Format::Jsonl};
    std::sort(formats.begin(), formats.end());
    formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
    const bool partitioned = !options.partition.empty();

    Row defectHeader, boardHeader;
    {
        // The names of the columns, from a row of each table.
        const BoardExport blank;
        defectRow(defectHeader, blank, !partitioned, DefectSource{}, PCBDefectBase{}, 0);
        boardRow(boardHeader, blank, !partitioned);
    }
    int code = 0;
    try {
        // Exports into one folder take turns, so that each one's temporaries
        // are its own.
        const std::string parent = fs::path(options.out).parent_path().generic_string();
        const std::string root = oneFile ? (parent.empty() ? "." : parent) : options.out;
        createFolders(root);
        const platform::OpenFolder folder(root);
        platform::FolderLock lock;
        lock.lock(folder);
        Tables tables(options.out, oneFile, partitioned, formats);
        if (!partitioned) tables.touch("", defectHeader, boardHeader);
        Progress progress("export", options.boards.size());
        std::size_t defects = 0;
        std::set<std::string> partitions;
        for (std::size_t k = 0; k < options.boards.size(); ++k) {
            const std::string& folder = options.boards[k];
            const BoardExport board = readBoard(folder, options.boardId.empty() ? folderName(folder) : options.boardId);
            for (const Problem& p : board.problems) warn(p);
            if (!board.problems.empty()) code = kExitFailure;
            const std::string partition = partitioned ? partitionFolder(productOf(board)) : std::string();
            if (partitioned && partitions.insert(partition).second) tables.touch(partition, defectHeader, boardHeader);
            if (board.querier) {
                const PCBPanelResultQuerierImpl& querier = *board.querier;
                for (std::size_t p = 0; p < querier.defects.size(); ++p) {
                    Row row;
                    defectRow(row, board, !partitioned, sourceOf(board, querier.account, p), *querier.defects[p], p);
                    tables.add(partition, "defects", row, defectHeader);
                }
                defects += querier.defects.size();
            }
            Row row;
            boardRow(row, board, !partitioned);
            tables.add(partition, "boards", row, boardHeader);
            progress.step(k + 1);
        }
        const std::vector<std::string> written = tables.place();
        if (partitioned) removeStalePartitions(options.out, written);
        note("export: " + std::to_string(defects) + " defects of " + std::to_string(options.boards.size()) +
             (options.boards.size() == 1 ? " board" : " boards") + " written to " + options.out);
        if (code != 0) reportFailure("", "some boards could not be read; their rows say why");
    } catch (const FileError& e) {
        return reportFailure(e.problem);
    }
    return code;
}

}  // namespace

void addExportCommand(CLI::App& app, Action& run)
{
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "export", "Write the final defects and the boards of a run as tables (JSON Lines, CSV) for analytics engines");
    command->add_option("boards", options->boards, "Board folders (classify/, defects/, learn/), one board each")
        ->required();
    command->add_option("--board-id", options->boardId, "The board's key (default: the folder's name); one board only");
    command->add_option("--format", options->formats, "jsonl (default), csv or both; may be given twice")
        ->check(CLI::IsMember({"jsonl", "csv", "both"}));
    command->add_option("--out", options->out,
                        "The folder to write defects.jsonl and boards.jsonl (and .csv) into (default: export), or "
                        "one file FILE.jsonl or FILE.csv for the defects, the boards beside it as FILE-boards.EXT")
        ->check(kFolderName);
    command->add_option("--partition", options->partition,
                        "product: the tables of each product in a folder of their own, product=NAME/ (Hive-style)")
        ->check(CLI::IsMember({"product"}));
    command->footer("One row per final defect (defects) and one per board (boards); the columns are in README. A "
                    "board whose records cannot be read gets a board row that says why, a warning, and exit code 1; "
                    "the other boards go on. The files are replaced whole once the run is through.\n" +
                    std::string(kLogHelp) + "\n" + kFileOrderHelp);
    command->callback([&run, options] { run = [options] { return runExport(*options); }; });
}

}  // namespace corvane::cli
