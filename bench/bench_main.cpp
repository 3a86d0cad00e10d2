// The benchmark program: Google Benchmark's console table, then the ratios
// that the speed goals are stated in, each computed from this run's medians.
// It exits with status 1 when a goal is missed.
#include "bench_threads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A ratio of the time per unit (byte, score, defect, board) of a subject to
// that of its baseline, both measured in this run. The goal: at most limit;
// with perThread, a speed-up of at least limit times the threads of the
// many-thread runs, or times the control's speed-up where that is lower (the
// machine gives fewer free cores). limit 0: reported, no goal.
struct Ratio {
    // Row label only, printed left-aligned in a 56-column field and never used for lookup. Labels
    // that begin with two spaces continue the row above them.
    const char* what;
    // The benchmark's registered name without the trailing "/real_time", since ReportRuns strips
    // that before storing a rate. It has to match exactly: a misspelt name finds no rate, so a row
    // with a goal prints "not run" and a row without one disappears.
    const char* subject;
    // Same naming as subject. The printed value is the baseline's rate over the subject's, so the
    // thread rows put the one-thread run in subject and the many-thread run here: 100 boards per
    // second against 600 gives a speed-up of 6.00.
    const char* baseline;
    // Used as it stands for an upper bound. With perThread it is a fraction that printRatios
    // multiplies by the gain the control reached, so 0.75 is not itself the number compared.
    double limit;
    // Also turns the comparison round: the value must then be at least the goal instead of at
    // most.
    bool perThread = false;
};

// Printed in this order, so a row with an indented label must stay below the row it continues. A
// benchmark may serve several rows. Example for the first row: 2,000,000 defects per second at
// 1000 defects and 1,000,000 at 100000 give 2.00, within the goal of 3.00.
const Ratio kRatios[] = {
    {"querier per defect, 100000 / 1000, clusters, mergeType 0", "BM_Querier/mergeType:0/defects:100000",
     "BM_Querier/mergeType:0/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, clusters, mergeType 1", "BM_Querier/mergeType:1/defects:100000",
     "BM_Querier/mergeType:1/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, clusters, mergeType 2", "BM_Querier/mergeType:2/defects:100000",
     "BM_Querier/mergeType:2/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, uniform", "BM_QuerierShape/uniform/defects:100000",
     "BM_QuerierShape/uniform/defects:1000", 3.0},
    {"querier per defect, 1000000 / 1000, uniform", "BM_QuerierShape/uniform/defects:1000000",
     "BM_QuerierShape/uniform/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, dense patch", "BM_QuerierShape/densePatch/defects:100000",
     "BM_QuerierShape/densePatch/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, strips", "BM_QuerierShape/strips/defects:100000",
     "BM_QuerierShape/strips/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, mixed scales", "BM_QuerierShape/scales/defects:100000",
     "BM_QuerierShape/scales/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, one big merge", "BM_QuerierShape/oneBox/defects:100000",
     "BM_QuerierShape/oneBox/defects:1000", 3.0},
    // Panels of hostile floats: near-linear, and close to a plain panel.
    {"querier per defect, 100000 / 1000, farOff", "BM_QuerierShape/farOff/defects:100000",
     "BM_QuerierShape/farOff/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, farScales", "BM_QuerierShape/farScales/defects:100000",
     "BM_QuerierShape/farScales/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, logUniform", "BM_QuerierShape/logUniform/defects:100000",
     "BM_QuerierShape/logUniform/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, subSpacing", "BM_QuerierShape/subSpacing/defects:100000",
     "BM_QuerierShape/subSpacing/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, nanX", "BM_QuerierShape/nanX/defects:100000",
     "BM_QuerierShape/nanX/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, mostlyNaN", "BM_QuerierShape/mostlyNaN/defects:100000",
     "BM_QuerierShape/mostlyNaN/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, nonFinite", "BM_QuerierShape/nonFinite/defects:100000",
     "BM_QuerierShape/nonFinite/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, powers", "BM_QuerierShape/powers/defects:100000",
     "BM_QuerierShape/powers/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, powersSpread", "BM_QuerierShape/powersSpread/defects:100000",
     "BM_QuerierShape/powersSpread/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, hugeOverSmall", "BM_QuerierShape/hugeOverSmall/defects:100000",
     "BM_QuerierShape/hugeOverSmall/defects:1000", 3.0},
    {"querier per defect, 100000 / 1000, negativeDenormal", "BM_QuerierShape/negativeDenormal/defects:100000",
     "BM_QuerierShape/negativeDenormal/defects:1000", 3.0},
    {"querier per defect, farOff / uniform, 1000", "BM_QuerierShape/farOff/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, farScales / uniform, 1000", "BM_QuerierShape/farScales/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, logUniform / uniform, 1000", "BM_QuerierShape/logUniform/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, subSpacing / uniform, 1000", "BM_QuerierShape/subSpacing/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, nanX / uniform, 1000", "BM_QuerierShape/nanX/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, mostlyNaN / uniform, 1000", "BM_QuerierShape/mostlyNaN/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, nonFinite / uniform, 1000", "BM_QuerierShape/nonFinite/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, powers / uniform, 1000", "BM_QuerierShape/powers/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, powersSpread / uniform, 1000", "BM_QuerierShape/powersSpread/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, hugeOverSmall / uniform, 1000", "BM_QuerierShape/hugeOverSmall/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, negativeDenormal / uniform, 1000", "BM_QuerierShape/negativeDenormal/defects:1000",
     "BM_QuerierShape/uniform/defects:1000", 5.0},
    {"querier per defect, farOff / uniform, 100000", "BM_QuerierShape/farOff/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, farScales / uniform, 100000", "BM_QuerierShape/farScales/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, logUniform / uniform, 100000", "BM_QuerierShape/logUniform/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, subSpacing / uniform, 100000", "BM_QuerierShape/subSpacing/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, nanX / uniform, 100000", "BM_QuerierShape/nanX/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, mostlyNaN / uniform, 100000", "BM_QuerierShape/mostlyNaN/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, nonFinite / uniform, 100000", "BM_QuerierShape/nonFinite/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, powers / uniform, 100000", "BM_QuerierShape/powers/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, powersSpread / uniform, 100000", "BM_QuerierShape/powersSpread/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, hugeOverSmall / uniform, 100000", "BM_QuerierShape/hugeOverSmall/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"querier per defect, negativeDenormal / uniform, 100000", "BM_QuerierShape/negativeDenormal/defects:100000",
     "BM_QuerierShape/uniform/defects:100000", 5.0},
    {"learn write / plain system calls, disk", "BM_LearnWrite/tmpfs:0/durable:0",
     "BM_PlainWrite/tmpfs:0/durable:0", 0.0},
    {"  durable", "BM_LearnWrite/tmpfs:0/durable:1", "BM_PlainWrite/tmpfs:0/durable:1", 0.0},
    {"learn write / plain system calls, tmpfs", "BM_LearnWrite/tmpfs:1/durable:0",
     "BM_PlainWrite/tmpfs:1/durable:0", 0.0},
    {"  durable", "BM_LearnWrite/tmpfs:1/durable:1", "BM_PlainWrite/tmpfs:1/durable:1", 0.0},
    {"path form of a 1 MB name, separators / none", "BM_BackslashPath/separators:1", "BM_BackslashPath/separators:0",
     2.0},
    {"  operating system's form", "BM_NativePath/separators:1", "BM_NativePath/separators:0", 2.0},
    {"whole board / its limit (wall time)", "BM_Board", "BM_BoardLimit", 2.0},
    {"classify per score, 100000 / 100 products", "BM_ClassifyCollector/products:100000",
     "BM_ClassifyCollector/products:100", 2.0},
    {"control (a sort sharing nothing), one thread / many", "BM_BoardThreads/control/threads:1",
     "BM_BoardThreads/control/threads:many", 0.0},
    {"realistic board, one thread / many: classification", "BM_BoardThreads/classify/threads:1",
     "BM_BoardThreads/classify/threads:many", 0.75, true},
    {"  querier", "BM_BoardThreads/querier/threads:1", "BM_BoardThreads/querier/threads:many", 0.75, true},
    {"  learn write", "BM_BoardThreads/learn/threads:1", "BM_BoardThreads/learn/threads:many", 0.75, true},
    {"  whole board", "BM_BoardThreads/board/threads:1", "BM_BoardThreads/board/threads:many", 0.75, true},
    {"log line, one thread / many, into one file", "BM_LogLine/threads:1", "BM_LogLine/threads:many", 0.0},
    {"decode defect-heavy panel result / memcpy", "BM_DecodePanelResult", "BM_MemcpyPanelResult", 0.0},
    {"  with the release of the records", "BM_DecodeReleasePanelResult", "BM_MemcpyPanelResult", 0.0},
    {"decode learn stage two record / memcpy", "BM_DecodeStageTwo", "BM_MemcpyStageTwo", 0.0},
    {"  with the release of the records", "BM_DecodeReleaseStageTwo", "BM_MemcpyStageTwo", 0.0},
    {"decode classification records / memcpy", "BM_DecodeClassify", "BM_MemcpyClassify", 0.0},
    {"  with the release of the records", "BM_DecodeReleaseClassify", "BM_MemcpyClassify", 0.0},
};

// The console table as usual, and for every benchmark the rate of its
// median (or of its only run): bytes or items per second of CPU time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    // The library may call this many times during a run, and may deliver repetitions and their
    // aggregates in separate calls, so what is learnt is kept in the members until printRatios
    // reads it.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // run_name leaves out the aggregate's suffix such as "_median", so the repetitions of a
        // benchmark and their median share one key.
        for (const Run& run : runs) {
            // Benchmarks timed on the wall clock carry "/real_time" in their names.
            std::string name = run.run_name.str();
            const std::string wall = "/real_time";
            // The length test comes first because the subtraction is unsigned: for a shorter name
            // it would wrap round and compare would throw. "BM_Board/real_time" has 18 characters
            // and the suffix 10, so the comparison starts at 8 and "BM_Board" is left.
            if (name.size() > wall.size() && name.compare(name.size() - wall.size(), wall.size(), wall) == 0) {
                name.erase(name.size() - wall.size());
            }
            // One failed repetition marks the benchmark as failed for good, even when others
            // succeed and leave a rate behind; printRatios therefore asks failed_ before it looks
            // at rates_.
            if (run.error_occurred) {
                failed_.insert(name);
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, standard deviation and other aggregates share the key too and would overwrite
            // the rate with a figure that is not the median.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // Single runs store their rate until a median is seen. With one repetition there is no
            // aggregate and that rate stands; with more, the median replaces it and no later
            // single run may undo that.
            if (!median && medians_.count(name) != 0) continue;
            // Items come second, so they win for a benchmark that reports both. One that reports
            // neither gets no entry in rates_.
            for (const char* counter : {"bytes_per_second", "items_per_second"}) {
                const auto found = run.counters.find(counter);
                // The library has already divided the counter by the elapsed time, which is wall
                // time for benchmarks registered with UseRealTime.
                if (found != run.counters.end()) rates_[name] = found->second.value;
            }
            if (median) medians_[name] = true;
        }
        // The base class prints the table, so it gets the runs unfiltered, failed ones and all
        // aggregates included.
        ConsoleReporter::ReportRuns(runs);
    }

    // The ratio table; returns how many goals were missed (a goal whose
    // benchmark failed counts as missed).
    int printRatios() const
    {
        // The same function sizes the teams of the many-thread runs, so this is the thread count
        // they used as long as the process keeps its set of cores.
        const int threads = corvane::bench::manyThreads();
        // What a share-nothing control gains on the many threads in this run.
        double cores = threads;
        const auto controlOne = rates_.find("BM_BoardThreads/control/threads:1");
        const auto controlMany = rates_.find("BM_BoardThreads/control/threads:many");
        // Without both control rates the full thread count stays as the yardstick, which gives the
        // strictest thread goals. The last test keeps a zero rate out of the division.
        if (controlOne != rates_.end() && controlMany != rates_.end() && controlOne->second > 0.0) {
            // With 8 threads and a control that gains 6.0, the thread goals become 0.75 x 6.0 =
            // 4.50. A gain measured above 8 is capped at 8, for a goal of 6.00.
            cores = std::min(cores, controlMany->second / controlOne->second);
        }
        std::printf("\n%-56s %10s %8s  %s\n", "ratio of time per unit (medians)", "measured", "goal", "");
        int missed = 0;
        for (const Ratio& ratio : kRatios) {
            const double limit = ratio.perThread ? ratio.limit * cores : ratio.limit;
            const char* sense = ratio.perThread ? ">=" : "<=";
            // A failure on either side spoils the ratio, so no value is computed. Only rows with a
            // goal add to the missed count.
            if (failed_.count(ratio.subject) != 0 || failed_.count(ratio.baseline) != 0) {
                std::printf("%-56s %10s %5s%.2f  %s\n", ratio.what, "-", limit > 0.0 ? sense : "", limit, "FAILED");
                missed += limit > 0.0 ? 1 : 0;
                continue;
            }
            const auto subject = rates_.find(ratio.subject);
            const auto baseline = rates_.find(ratio.baseline);
            // The subject's rate is the divisor below, so zero is treated like a missing one. Such
            // rows do not count as missed: a filtered run can end with status 0 without having
            // measured every goal.
            if (subject == rates_.end() || baseline == rates_.end() || subject->second <= 0.0) {
                // A goal whose benchmarks did not run (filtered out, or not built) keeps its row.
                if (limit > 0.0) std::printf("%-56s %10s %5s%.2f  %s\n", ratio.what, "-", sense, limit, "not run");
                continue;
            }
            // The rates are units per second, so time per unit is their inverse and the quotient
            // turns over: a board at 20 per second against a limit at 30 takes 30 / 20 = 1.50
            // times as long.
            const double value = baseline->second / subject->second;
            if (limit > 0.0) {
                // Meeting the limit exactly is enough. The comparison uses the unrounded value, so
                // 3.004 against 3.00 prints as 3.00 and is still MISSED.
                const bool met = ratio.perThread ? value >= limit : value <= limit;
                missed += met ? 0 : 1;
                std::printf("%-56s %10.2f %5s%.2f  %s\n", ratio.what, value, sense, limit, met ? "met" : "MISSED");
            } else {
                std::printf("%-56s %10.2f %8s\n", ratio.what, value, "-");
            }
        }
        // The 0.75 in this text is written out by hand and has to follow the limits of the
        // perThread rows in kRatios. The last number is the control's gain, or the thread count
        // where the control gave none.
        std::printf("many threads: %d (of %d cores this process may use); thread goals: 0.75 x %.2f\n", threads,
                    corvane::bench::availableCores(), cores);
        if (missed > 0) std::printf("%d goal%s missed\n", missed, missed == 1 ? "" : "s");
        return missed;
    }

private:
    // Units per second by benchmark name, without the "/real_time" ending. The unit differs
    // between benchmarks, so a ratio makes sense only for two that count the same thing.
    std::map<std::string, double> rates_;
    // Only the presence of a name counts; the stored value is never read.
    std::map<std::string, bool> medians_;
    std::set<std::string> failed_;  // benchmarks that reported an error
};

}  // namespace

int main(int argc, char** argv)
{
    // Another output format than the console table goes out as asked, with
    // no ratio table after it.
    bool console = true;
    // This has to run before Initialize, which takes the flags it recognises out of argv. The
    // rfind from position 0 is a test for the prefix.
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument.rfind("--benchmark_format=", 0) == 0 && argument != "--benchmark_format=console") console = false;
    }
    benchmark::Initialize(&argc, argv);
    // What Initialize left over is an unknown flag, so the program stops before any benchmark
    // runs. Status 1 can thus also mean a wrong command line.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int missed = 0;
    if (!console) {
        // No reporter is passed here, so the library picks the one that the format flag asks for.
        // No goals are checked on this path, and missed stays 0.
        benchmark::RunSpecifiedBenchmarks();
    } else {
        // Has to outlive the run, because the ratios are computed afterwards from the rates it
        // gathered.
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        missed = reporter.printRatios();
    }
    benchmark::Shutdown();
    // The count is reduced to 0 or 1 since a process status keeps only its low eight bits, where a
    // count of 256 would read as success.
    return missed > 0 ? 1 : 0;
}
