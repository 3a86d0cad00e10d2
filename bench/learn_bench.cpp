// Writing a collected learn stage: files per second for the stage two
// results of a 32-camera board (a JSON document and two histogram images per
// camera, in the stage folder and again in data folder 1), on the disk (the
// working folder) and on a memory file system (/dev/shm), with and without
// durability; beside it the limit: the same files with the same bytes made
// anew with plain system calls (unlink, open, write, close; fdatasync of
// every file and fsync of both folders when durable), and the same again
// with each file replaced whole through a temporary and a rename.
//
// And the library's path forms of a 1 MB name, with a separator every four
// bytes and with none: the conversion is linear in the name's length.
#include "devkit/learn_generator.h"
#include "learn/learn_collector.h"
#include "learnio/json_file.h"
#include "learnio/learn_writer.h"
#include "platform/file_system.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// The folder the benchmark writes below: the working folder (the disk) or
// the memory file system; empty when there is none.
fs::path benchRoot(bool tmpfs, const char* name)
{
    if (!tmpfs) return fs::absolute(name);
    if (!fs::is_directory("/dev/shm")) return {};
    return fs::path("/dev/shm") / (std::string(name) + "-" + std::to_string(::getpid()));
}

struct WrittenFile {
    std::string path;
    std::string bytes;
};

std::vector<WrittenFile> filesBelow(const fs::path& root)
{
    std::vector<WrittenFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

const PCBLearnCollectorImpl& thirtyTwoCameras()
{
    static const PCBLearnCollectorImpl collector = [] {
        devkit::LearnRunOptions options;
        options.cameraCount = 32;
        return PCBLearnCollectorImpl(devkit::learnRunMatrices(devkit::generateStageTwoRun(options)));
    }();
    return collector;
}

void BM_LearnWrite(benchmark::State& state)
{
    const fs::path root = benchRoot(state.range(0) != 0, "bench-learn-write");
    if (root.empty()) return state.SkipWithError("no memory file system");
    LearnWriteOptions options;
    options.durable = state.range(1) != 0;
    fs::remove_all(root);
    const PCBLearnCollectorImpl& collector = thirtyTwoCameras();
    if (!writeLearnStage(collector, root.string().c_str(), options)) return state.SkipWithError("write failed");
    const std::size_t files = filesBelow(root).size();
    for (auto _ : state) {
        const bool written = writeLearnStage(collector, root.string().c_str(), options);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files));
    state.SetLabel(std::to_string(files) + " files per write");
    fs::remove_all(root);
}

// The same files made anew with plain system calls; with replace, each is
// written under a temporary name and renamed over the old file once all are
// written, as the learn write does to replace every file whole.
void plainWrite(benchmark::State& state, bool replace)
{
    const fs::path written = benchRoot(state.range(0) != 0, "bench-learn-plain-source");
    const fs::path root = benchRoot(state.range(0) != 0, "bench-learn-plain");
    if (root.empty()) return state.SkipWithError("no memory file system");
    const bool durable = state.range(1) != 0;
    fs::remove_all(written);
    fs::remove_all(root);
    LearnWriteOptions options;
    options.durable = false;
    if (!writeLearnStage(thirtyTwoCameras(), written.string().c_str(), options)) {
        return state.SkipWithError("write failed");
    }
    fs::copy(written, root, fs::copy_options::recursive);
    std::vector<WrittenFile> files = filesBelow(written);
    for (WrittenFile& file : files) file.path = (root / fs::relative(file.path, written)).string();
    fs::remove_all(written);
    std::vector<std::string> folders;
    std::vector<std::string> temporaries;
    for (const WrittenFile& file : files) {
        const fs::path path(file.path);
        const std::string folder = path.parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        temporaries.push_back((path.parent_path() / ("." + path.filename().string() + ".tmp")).string());
    }

    std::vector<int> open(files.size(), -1);
    for (auto _ : state) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& path = replace ? temporaries[i] : files[i].path;
            if (!replace) ::unlink(path.c_str());
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, files[i].bytes.data(), files[i].bytes.size()) !=
                              static_cast<ssize_t>(files[i].bytes.size())) {
                return state.SkipWithError("plain write failed");
            }
            if (durable) {
                open[i] = fd;
            } else {
                ::close(fd);
            }
        }
        if (durable) {
            for (int& fd : open) {
                ::fdatasync(fd);
                ::close(fd);
            }
        }
        if (replace) {
            for (std::size_t i = 0; i < files.size(); ++i) ::rename(temporaries[i].c_str(), files[i].path.c_str());
        }
        if (durable) {
            for (const std::string& folder : folders) {
                const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::fsync(fd);
                ::close(fd);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    fs::remove_all(root);
}

void BM_PlainWrite(benchmark::State& state) { plainWrite(state, false); }
void BM_PlainReplace(benchmark::State& state) { plainWrite(state, true); }

const std::vector<std::vector<std::int64_t>> kWriteArgs = {{0, 1}, {0, 1}};

BENCHMARK(BM_LearnWrite)
    ->ArgNames({"tmpfs", "durable"})
    ->ArgsProduct(kWriteArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainWrite)
    ->ArgNames({"tmpfs", "durable"})
    ->ArgsProduct(kWriteArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainReplace)
    ->ArgNames({"tmpfs", "durable"})
    ->ArgsProduct(kWriteArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 1 MB name with a separator every four bytes (separators:1) or none.
std::string megabyteName(bool separators)
{
    std::string name(std::size_t{1} << 20, 'n');
    if (separators) {
        for (std::size_t i = 3; i < name.size(); i += 4) name[i] = '/';
    }
    return name;
}

void BM_BackslashPath(benchmark::State& state)
{
    const std::string name = megabyteName(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(toBackslashPath(name.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(name.size()));
}

void BM_NativePath(benchmark::State& state)
{
    const std::string name = toBackslashPath(megabyteName(state.range(0) != 0).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(platform::nativePath(name));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::size_t{1} << 20));
}

BENCHMARK(BM_BackslashPath)->ArgName("separators")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativePath)->ArgName("separators")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
