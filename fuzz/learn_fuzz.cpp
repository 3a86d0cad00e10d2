// PCBLearnCollector on arbitrary learn records of one board, followed by
// write into a scratch root. The root lives in a folder of this process's
// own and is emptied after every input; nothing may appear beside it, since
// folder names from a record must never lead outside the root.
#include "fuzz_input.h"

#include "corvane/collect.h"
#include "foundation/decode_error.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path scratch;  // this process's folder
fs::path root;     // scratch/root, the root folder handed to write
std::string rootText;

void removeScratch()
{
    std::error_code error;
    fs::remove_all(scratch, error);
}

// TMPDIR when it is set (tools/fuzz.sh points it at the target's scratch
// folder), else memory-backed when the machine has it: every input writes
// and removes a folder tree.
fs::path temporaryBase()
{
    std::error_code error;
    if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return fs::temp_directory_path(error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string folder = (temporaryBase() / "corvane-learn-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    scratch = folder;
    root = scratch / "root";
    rootText = root.string();
    std::atexit(removeScratch);
    // A file that cannot be saved is also reported on standard output; the
    // fuzzer's own report goes to standard error.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    corvane::fuzz::FuzzRecords records = corvane::fuzz::splitFrames(data, size);
    try {
        PCBLearnCollector collector(records.matrices);
        if (collector.update(rootText.c_str()) || collector.update(nullptr)) __builtin_trap();
        PCBLearnCollector copy(collector);
        copy.write(rootText.c_str());
        // Written twice: the second call removes the first call's data folder.
        collector.write(rootText.c_str());
    } catch (const corvane::DecodeError&) {
    } catch (const std::bad_alloc&) {
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch, error)) {
        if (entry.path() != root) __builtin_trap();  // written outside the root
    }
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.path().filename() != "Learn") __builtin_trap();
    }
    fs::remove_all(root, error);
    return 0;
}
