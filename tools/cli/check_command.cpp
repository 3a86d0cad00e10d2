// corvane check: whether the collectors take and collect a set of records,
// and every reason a record, a result or a defect is left out. The reasons
// come from the library: the querier's account of the panel, the records
// library's check of a record, the learn collector's own error lines.
#include "account_json.h"
#include "commands.h"
#include "json_form.h"
#include "record_forms.h"
#include "records_io.h"
#include "run_log.h"

#include "classify/classify_collector.h"
#include "learn/learn_collector.h"
#include "query/defect_collect.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace corvane::cli {

namespace {

struct CheckOptions {
    std::vector<std::string> files;
    // Empty when not given; readFiles then guesses the kind from the files.
    std::string kind;
    bool json = false;
};

// What is wrong with a file, or with the set. It is an error unless warning is set, and a single
// error makes the command say that not everything is collected. The constructor allows the short
// brace lists used below; field and offset are set afterwards where they apply.
struct Finding {
    Finding(std::string file, std::string where, std::string reason, std::size_t defects = 0, bool warning = false)
        : file(std::move(file)), where(std::move(where)), reason(std::move(reason)), defects(defects), warning(warning)
    {
    }
    std::string file;   // empty: the set as a whole
    std::string where;  // the field, unit or list; empty for the whole file
    std::string reason;
    std::size_t defects = 0;
    bool warning = false;
    std::string field;  // of a record that does not decode
    // -1 means no offset, since 0 is a real place in a file.
    std::int64_t offset = -1;
};

class Findings {
public:
    // Leaves byPlace_ alone, so a finding added here is never merged with one from addDefects.
    void add(Finding finding) { list_.push_back(std::move(finding)); }

    // Adds defects to the finding of that file, place and reason, or makes
    // it: one finding per unit or list, however many spans it took.
    void addDefects(const std::string& file, const std::string& where, const std::string& reason, std::size_t n)
    {
        // list_.size() is the index the finding will have if the key is new; for a known key
        // emplace changes nothing and returns the old index. Say a first span of 3 defects makes
        // the finding: a second span of 2 at the same place raises it to 5.
        const auto at = byPlace_.emplace(std::make_tuple(file, where, reason), list_.size());
        if (!at.second) {
            list_[at.first->second].defects += n;
            return;
        }
        list_.emplace_back(file, where, reason, n);
    }

    const std::vector<Finding>& list() const { return list_; }
    std::size_t errors() const
    {
        std::size_t n = 0;
        for (const Finding& f : list_) n += f.warning ? 0 : 1;
        return n;
    }

private:
    std::vector<Finding> list_;
    // Indices into list_. They stay right because findings are only ever appended, never removed
    // or reordered in here.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> byPlace_;
};

// One record file as read and decoded on its own.
struct CheckedFile {
    std::string path;
    cv::Mat matrix;
    bool usable = false;  // read, and empty or decoded as the kind
};

std::string defectsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " defect" : " defects"); }

// The kind that reads most of the files whole, or else most of them with
// bytes left over, in the order recordKinds lists them; nullptr when none
// reads any.
const RecordKind* guessKind(const std::vector<CheckedFile>& files)
{
    const RecordKind* best = nullptr;
    // Pairs compare by their first number, then by the second: one file read whole, {1, 1}, beats
    // three read with bytes left over, {0, 3}. The comparison below is strict, so a tie keeps the
    // kind tried first, and {0, 0} never wins, which leaves best null.
    std::pair<std::size_t, std::size_t> bestCount{0, 0};  // whole, decoded
    for (const char* name : {"classify", "defects", "learn"}) {
        const RecordKind* kind = findRecordKind(name);
        std::pair<std::size_t, std::size_t> count{0, 0};
        for (const CheckedFile& file : files) {
            // An empty file speaks for no kind.
            if (file.matrix.empty()) continue;
            try {
                const RecordMatrixBytes bytes(file.matrix);
                ByteReader reader = bytes.reader();
                kind->read(reader);
                // Counted after the read, so a file this kind throws on adds nothing; that is why
                // the handler below can be empty.
                ++count.second;
                if (recordEnd(file.matrix, reader.offset()).clean()) ++count.first;
            } catch (const std::exception&) {
            }
        }
        if (count > bestCount) {
            best = kind;
            bestCount = count;
        }
    }
    return best;
}

// True for a hint that another record kind reads the bytes whole.
bool namesRecordKind(const std::string& hint)
{
    // Goes by the exact wording that recordKindHint returns, so a change to that text has to be
    // made here too. The size check asks for at least one character, the kind's name, between the
    // two parts.
    const std::string head = "; this looks like";
    const std::string tail = " record";
    return hint.size() > head.size() + tail.size() && hint.compare(0, head.size(), head) == 0 &&
           hint.compare(hint.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads and decodes every file on its own: what stops a file from reaching
// the collector, or what the collector ignores in it.
std::vector<CheckedFile> readFiles(const std::vector<std::string>& paths, const std::string& kindName,
                                   const RecordKind*& kind, Findings& findings)
{
    // Works in two passes, since guessing the kind needs all the files read first. A file that
    // cannot be read stays in the list with usable false: it counts among the files, and runCheck
    // learns from it that the set is refused.
    std::vector<CheckedFile> files;
    for (const std::string& path : paths) {
        CheckedFile file{path, {}, false};
        try {
            file.matrix = readRecordFile(path);
            file.usable = true;
        } catch (const FileError& e) {
            findings.add({path, "", e.problem.reason});
        }
        files.push_back(std::move(file));
    }
    // kind is handed back to the caller too. When it is null, findings holds only the files that
    // could not be read, as nothing was decoded.
    kind = kindName.empty() ? guessKind(files) : findRecordKind(kindName);
    if (kind == nullptr) return files;
    for (CheckedFile& file : files) {
        if (!file.usable) continue;
        // An empty file stays usable and is handed to the collector with the others; it is only
        // worth a warning.
        if (file.matrix.empty()) {
            findings.add({file.path, "", "empty, holds no record (skipped)", 0, true});
            continue;
        }
        std::size_t end = 0;
        try {
            const RecordMatrixBytes bytes(file.matrix);
            ByteReader reader = bytes.reader();
            kind->read(reader);
            end = reader.offset();
        } catch (const std::exception& e) {
            const Problem problem = decodeProblem(file.path, e);
            const std::string hint = recordKindHint(file.matrix);
            Finding f{file.path, "", ""};
            f.field = problem.field;
            f.offset = problem.offset;
            // The substr drops the "; " with which the hint starts, because here it stands in
            // brackets and not at the end of a sentence.
            f.reason = namesRecordKind(hint) ? "wrong record kind (" + hint.substr(2) + "): " + problem.reason
                                             : "does not decode: " + problem.reason + hint;
            findings.add(f);
            // Taken back after the failed decoding, which keeps the file out of collectorInputs
            // and marks the set as refused.
            file.usable = false;
            continue;
        }
        const RecordEnd at = recordEnd(file.matrix, end);
        if (at.clean()) continue;
        const std::string hint = recordKindHint(file.matrix);
        if (namesRecordKind(hint)) {
            // Another kind reads the bytes whole; this kind's decoder took a
            // part of them, and the collector would take that part.
            findings.add({file.path, "", "wrong record kind (" + hint.substr(2) + "): the collector reads its first " +
                                             std::to_string(end) + " of " + std::to_string(at.total) +
                                             " bytes as a " + kind->name + " record"});
            // The file stays usable, since the collector would take it, but the finding is an
            // error: what would be collected is not what the file holds.
            continue;
        }
        // A warning, because the record itself is read in full. A record that ends at 120 in a
        // file of 128 bytes gives "byte 120" and "8 bytes left over after the record (of 128)".
        Finding f{file.path, "byte " + std::to_string(end),
                  std::to_string(at.total - end) + " bytes left over after the record (of " +
                      std::to_string(at.total) + "); the collector ignores them",
                  0, true};
        f.offset = static_cast<std::int64_t>(end);
        findings.add(f);
    }
    return files;
}

// The inputs the collector would take: the usable files in order (empty
// ones among them), with the file of each.
struct CollectorInputs {
    // The two lists run side by side: the input numbers in the querier's account index both. They
    // differ from the positions on the command line as soon as one file is left out.
    std::vector<cv::Mat> matrices;
    std::vector<std::string> paths;
};

CollectorInputs collectorInputs(const std::vector<CheckedFile>& files)
{
    CollectorInputs inputs;
    for (const CheckedFile& file : files) {
        if (!file.usable) continue;
        inputs.matrices.push_back(file.matrix);
        inputs.paths.push_back(file.path);
    }
    return inputs;
}

// For these reasons the defects are lost together with their unit, so checkDefects names the unit
// and not the list they stood in.
bool leftOutWithItsUnit(Drop reason)
{
    return reason == Drop::UnitNotPresent || reason == Drop::UnitOutsideSlots || reason == Drop::SlotGivenAgain;
}

// The findings of the querier's account: the results it drops, then the
// defects its collection leaves out, one finding per unit or list.
void checkDefects(const CollectorInputs& inputs, Findings& findings, Json& summary)
{
    PanelIntake intake(inputs.matrices);
    intake.decodeRest();
    PanelResults results = std::move(intake.results);
    PanelAccount account = std::move(intake.account);
    // Set before collectPanel fills the account, since the findings below need the place of each
    // defect left out and not just how many there are.
    account.detail = AccountDetail::Defects;
    DefectBuckets buckets;
    DefectLocator locator;
    try {
        collectPanel(results, buckets, account, locator);
    } catch (const std::length_error& e) {
        // The unit counts of the first result in source order size the tables.
        const std::string file = account.order.empty() ? std::string() : inputs.paths[account.order.front()];
        findings.add({file, "", std::string(e.what()) + "; the querier refuses the panel"});
        // Returning here leaves "reported" out of the summary, and runCheck takes that as the sign
        // to print no counts.
        summary["account"] = nullptr;
        return;
    }
    for (std::size_t k = 0; k < account.results.size(); ++k) {
        const AccountResult& r = account.results[k];
        const std::string& file = inputs.paths[r.input];
        if (r.fate == ResultFate::WithoutSource) {
            findings.add({file, "sourceId", dropWords(Drop::WithoutSource), r.defects});
        } else if (r.fate == ResultFate::LayoutDiffers) {
            // results is in source order while r.input is a position among the inputs, so the
            // place is looked up in order: with order {2, 0, 1}, input 0 is results[1].
            const auto at = std::find(account.order.begin(), account.order.end(), r.input);
            const PanelDefectResult& result = results[static_cast<std::size_t>(at - account.order.begin())];
            findings.add({file, "unitCountA, unitCountB, unitCountC",
                          std::string(dropWords(Drop::UnitCountsDiffer)) + " (" + std::to_string(result.unitCountA) +
                              ", " + std::to_string(result.unitCountB) + ", " + std::to_string(result.unitCountC) + ")",
                          r.defects});
        }
    }
    for (const DroppedDefects& span : account.notCollected) {
        // Both reasons drop a whole result and were reported in the loop above; without this line
        // those defects would be listed twice.
        if (span.reason == Drop::WithoutSource || span.reason == Drop::UnitCountsDiffer) continue;
        const std::string& file = inputs.paths[span.first.result];
        // The span may run over several lists of its result.
        std::size_t index = span.first.index;
        const std::size_t end = span.first.index + span.count;
        while (index < end) {
            const DefectRef ref{span.first.result, static_cast<std::uint32_t>(index)};
            const DefectPlace place = account.place(ref);
            const ListPlace& list = account.listOf(ref);
            // Takes what is left of the span or of the list, whichever ends first. A span of 10
            // from index 5, in a list covering 0 to 7, gives min(10, 3) = 3; the next list, from 8
            // on, takes the other 7. The index lies inside its list, so each round moves on by at
            // least one.
            const std::size_t inList = std::min<std::size_t>(end - index, list.first + list.count - index);
            std::string where;
            // Defects lost with their unit are put under the unit. For the others the path is cut
            // at its last bracket, which drops the defect's own index, so all defects of one list
            // share a place and addDefects can join them.
            if (leftOutWithItsUnit(span.reason)) {
                where = std::string("units") + place.unitKind + "[" + std::to_string(place.unit) + "] (index " +
                        std::to_string(place.unitIndex) + ")";
            } else {
                where = placePath(place);
                where.erase(where.rfind('['));
            }
            findings.addDefects(file, where, dropWords(span.reason), inList);
            index += inList;
        }
    }
    switch (account.outcome) {
    case PanelOutcome::NoInput:
    case PanelOutcome::NoSourcedResult:
        // An outcome other than Collected is a finding of its own with no file, as it concerns the
        // whole set; the results behind it have theirs above.
        findings.add({"", "", "no result with a source: the querier collects no defect"});
        break;
    case PanelOutcome::LayoutDiffers:
        findings.add({"", "", "the results carry different unit counts: the querier collects no defect"});
        break;
    case PanelOutcome::Collected:
        break;
    }
    // runCheck reads these keys back for its closing line, so they must keep their names and stay
    // numbers.
    summary["results"] = account.results.size();
    summary["kept"] = account.resultsWith(ResultFate::Kept);
    summary["reported"] = account.reported;
    summary["collected"] = account.collected;
    summary["account"] = accountJson(account);
}

// What the records library's check finds in each record (classification
// and learn records), then what the collector makes of the set.
void checkRecords(const RecordKind& kind, const CollectorInputs& inputs, Findings& findings)
{
    for (std::size_t i = 0; i < inputs.matrices.size(); ++i) {
        // An empty input holds no record to check, and readFiles has already warned about it.
        if (inputs.matrices[i].empty()) continue;
        const RecordMatrixBytes bytes(inputs.matrices[i]);
        for (const records::Issue& issue : kind.check(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
            // Each issue counts as an error, even in a record that decoded, so it alone keeps the
            // set from passing.
            findings.add({inputs.paths[i], issue.field,
                          issue.reason + (issue.detail.empty() ? "" : " (" + issue.detail + ")")});
        }
    }
}

// Checks each record, then follows the collector's choice of a product step by step to find where
// it would stop. With no product, "product" is null in the summary and a finding says why.
void checkClassify(const CollectorInputs& inputs, Findings& findings, Json& summary)
{
    checkRecords(*findRecordKind("classify"), inputs, findings);
    const PCBClassifyCollectorImpl collector(inputs.matrices);
    std::vector<ProductCandidate> candidates = poolCandidates(collector.results);
    summary["candidates"] = candidates.size();
    // Must come before leadingCandidate, whose result is used as an index into the candidates.
    if (candidates.empty()) {
        findings.add({"", "", "no usable result: the collector decides no product"});
        summary["product"] = nullptr;
        return;
    }
    // Fills in the confidence that is tested below.
    computeConfidences(candidates);
    const ProductCandidate& leader = candidates[leadingCandidate(candidates)];
    // Written as a negation so that NaN is caught along with negative values.
    if (!(leader.confidence >= 0.0f)) {
        findings.add({"", "", "the leading product's confidence is not 0 or more: the collector takes no product"});
        summary["product"] = nullptr;
        return;
    }
    summary["product"] = {{"productName", textToJson(leader.productName)},
                          {"productSubName", textToJson(leader.productSubName)},
                          {"rotate", leader.rotate}};
}

// Runs the collector and takes its reasons from the log, so the RunLog must exist before this is
// called. When no stage is collected, at least one finding is added, which keeps the command from
// reporting success.
void checkLearn(const CollectorInputs& inputs, RunLog& log, Findings& findings, Json& summary)
{
    checkRecords(*findRecordKind("learn"), inputs, findings);
    const std::string mixed = mixedLearnStages(inputs.matrices);
    // Marks where the log stands now; only lines added after this can come from the collector.
    const std::size_t before = log.lines().size();
    int stage = 0;
    {
        // The block ends the collector's life before the log is read, so lines written while it is
        // destroyed would be seen as well.
        const PCBLearnCollectorImpl collector(inputs.matrices);
        stage = collector.collectedStage();
    }
    // 0 stands for no collected stage and becomes null in the summary.
    summary["stage"] = stage == 0 ? Json() : Json(stage);
    if (stage != 0) return;
    bool said = false;
    const std::vector<LogLine> lines = log.lines();
    for (std::size_t k = before; k < lines.size(); ++k) {
        // Only lines starting with "error: " are reasons. The prefix is cut off, as a finding has
        // its own level.
        if (lines[k].message.compare(0, 7, "error: ") != 0) continue;
        findings.add({"", "", lines[k].message.substr(7)});
        said = true;
    }
    // The collector's own words come first; the reasons below are used only when it logged no
    // error.
    if (said) return;
    if (!mixed.empty()) {
        findings.add({"", "", "the records are of stages " + mixed + ", one stage a run: no stage is collected"});
    } else {
        findings.add({"", "", "no stage is collected"});
    }
}

std::string findingLine(const Finding& f, bool defects)
{
    std::string line;
    // Empty parts are left out along with their colon. A finding with neither file nor place is
    // about the set and starts with "all files: ".
    for (const std::string* part : {&f.file, &f.where}) {
        if (!part->empty()) line += *part + ": ";
    }
    if (line.empty()) line = "all files: ";
    if (f.warning) line += "warning: ";
    line += f.reason;
    if (defects && f.defects > 0) line += " (" + defectsText(f.defects) + ")";
    return line;
}

// Unlike the text line, this always has the first five keys, with null where nothing applies.
// "defects" is a number only for defect records, and "field" and "offset" appear only when known.
Json findingJson(const Finding& f, bool defects)
{
    Json json = {{"file", f.file.empty() ? Json() : textToJson(f.file)},
                 {"where", f.where.empty() ? Json() : textToJson(f.where)},
                 {"level", f.warning ? "warning" : "error"},
                 {"reason", textToJson(f.reason)},
                 {"defects", defects ? Json(f.defects) : Json()}};
    if (!f.field.empty()) json["field"] = f.field;
    if (f.offset >= 0) json["offset"] = f.offset;
    return json;
}

int runCheck(const CheckOptions& options)
{
    // Made before any record is read, since checkLearn looks in it for what the collector logs.
    RunLog log;
    std::vector<std::string> paths;
    try {
        paths = expandInputs(options.files);
    } catch (const FileError& e) {
        return reportFailure(e.problem);
    }
    Findings findings;
    const RecordKind* kind = nullptr;
    const std::vector<CheckedFile> files = readFiles(paths, options.kind, kind, findings);
    if (kind == nullptr) {
        // Without a kind there is no report to print, so the files that could not be read are
        // reported here as plain failures, also under --json.
        for (const Finding& f : findings.list()) reportFailure(f.file, f.reason);
        return reportFailure("", "no file reads as a classify, defects or learn record; give --kind");
    }
    // A file that cannot be read or does not decode cannot be handed over, or
    // makes the collector's constructor throw: it takes none of the set. The
    // others are checked as if it were not there.
    const bool refused = std::any_of(files.begin(), files.end(), [](const CheckedFile& f) { return !f.usable; });
    if (refused) {
        findings.add({"", "", "a file cannot be read or does not decode: the collector refuses the whole set "
                              "(the rest is checked without it)"});
    }
    const CollectorInputs inputs = collectorInputs(files);
    // Picks the branch below; learn has no test of its own because it is the only kind left.
    const std::string name = kind->name;
    Json summary = {{"files", files.size()}};
    try {
        if (name == "defects") {
            checkDefects(inputs, findings, summary);
        } else if (name == "classify") {
            checkClassify(inputs, findings, summary);
        } else {
            checkLearn(inputs, log, findings, summary);
        }
    } catch (const std::exception& e) {
        // A failing collector becomes one more error, so the findings gathered so far are still
        // printed.
        findings.add({"", "", std::string("the collector fails: ") + e.what()});
    }
    log.echo();
    // In file order, the findings about the whole set last.
    std::vector<Finding> list = findings.list();
    // A finding without a file gets paths.size(), one more than the last file's position, and so
    // sorts to the end. A path given twice ranks at its first position.
    const auto rank = [&paths](const Finding& f) {
        return f.file.empty() ? paths.size() : static_cast<std::size_t>(std::find(paths.begin(), paths.end(), f.file) - paths.begin());
    };
    // The sort must be stable: findings of one file have equal rank and should stay in the order
    // in which they were found.
    std::stable_sort(list.begin(), list.end(), [&](const Finding& a, const Finding& b) { return rank(a) < rank(b); });
    const bool defects = name == "defects";
    // Warnings do not count against the set: leftover bytes or empty files alone still end with
    // exit 0.
    const bool collected = findings.errors() == 0;
    const std::size_t warnings = findings.list().size() - findings.errors();
    summary["errors"] = findings.errors();
    summary["warnings"] = warnings;
    if (options.json) {
        Json found = Json::array();
        for (const Finding& f : list) found.push_back(findingJson(f, defects));
        std::cout << formatJson({{"kind", name}, {"collected", collected}, {"findings", found}, {"summary", summary}})
                  << '\n';
    } else {
        for (const Finding& f : list) std::cout << findingLine(f, defects) << '\n';
        std::string line = std::to_string(files.size()) + " " + name + " record files: ";
        // "reported" is missing when the querier refused the panel or threw, and the numbers read
        // here would be missing with it.
        if (defects && summary.contains("reported")) {
            line += std::to_string(summary["kept"].get<std::size_t>()) + " of " +
                    std::to_string(summary["results"].get<std::size_t>()) + " results kept, " +
                    std::to_string(summary["collected"].get<std::size_t>()) + " of " +
                    defectsText(summary["reported"].get<std::size_t>()) + " collected; ";
        } else if (summary.contains("stage") && !summary["stage"].is_null()) {
            line += "stage " + std::to_string(summary["stage"].get<int>()) + " collected; ";
        }
        line += collected ? "everything is collected"
                          : "not everything is collected (" + std::to_string(findings.errors()) +
                                (findings.errors() == 1 ? " error" : " errors") + ")";
        if (warnings > 0) line += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
        std::cout << line << '\n';
    }
    return collected ? 0 : kExitFailure;
}

}  // namespace

void addCheckCommand(CLI::App& app, Action& run)
{
    // Shared with the callback, because the parser fills these fields and the action reads them
    // after this function has returned.
    auto options = std::make_shared<CheckOptions>();
    CLI::App* command = app.add_subcommand(
        "check", "Say whether the collectors take and collect a set of records, and why not where they do not");
    command->add_option("files", options->files, "Record files of one board (raw bytes, .png, .tif; - stdin; a folder: its files)")
        ->required();
    // Any other name is turned away by the parser, so runCheck gets one of the three kinds it
    // tells apart, or an empty text for a guess.
    command->add_option("--kind", options->kind, "The kind of the records (default: the kind most files read whole as)")
        ->check(CLI::IsMember({"classify", "defects", "learn"}));
    command->add_flag("--json", options->json, "Print the findings as one JSON document");
    command->footer("One line per finding, FILE: WHERE: REASON (N defects), then a summary line. Exit 0 when the "
                    "collector takes every record and collects every defect, 1 otherwise; bytes left after a record "
                    "and empty files are warnings.\n" +
                    std::string(kLogHelp) + "\n" + kFileOrderHelp);
    command->callback([&run, options] { run = [options] { return runCheck(*options); }; });
}

}  // namespace corvane::cli
