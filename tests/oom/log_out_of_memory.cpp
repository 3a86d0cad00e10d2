// Logging while memory runs out: every allocation from the n-th on fails
// while one line is logged, for every n up to where the line needs no more.
// The line may be lost, but afterwards logging goes on: no lock is left held
// (a line from another thread gets through), no file is left open beyond the
// few kept, and every line in the files is whole. Replaces the global
// operator new, so it runs as a program of its own; Linux only (on Windows
// the replacement does not reach the allocations inside a DLL).
#include "corvane/jotrail.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocations left before memory runs out; negative: it never does.
std::atomic<long> allocationsLeft{-1};

void* allocate(std::size_t size)
{
    if (allocationsLeft >= 0 && allocationsLeft-- == 0) {
        allocationsLeft = 0;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.path().filename() != ".";
    return count;
}

int failures = 0;

void check(bool ok, const std::string& what)
{
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (argc > 1) fs::current_path(argv[1]);
    fs::remove_all("oom");
    fs::create_directories("oom/refused.log");  // a folder: its lines are counted as lost
    const std::size_t before = openDescriptors();
    constexpr int kFiles = 12;  // more than stay open: lines open, close and reassign files
    std::vector<std::string> files;
    for (int f = 0; f < kFiles; ++f) files.push_back("oom/" + std::to_string(f) + ".log");
    files.push_back("oom/refused.log");
    const std::string tag = "t";
    const std::string message(100, 'm');  // longer than a short string
    // Round one with a folder at one path (its lost lines are counted), round
    // two with a file there (the count is reported first).
    for (int round = 0; round < 2; ++round) {
        if (round == 1) fs::remove("oom/refused.log");
        int fullyLogged = 0;
        for (long n = 0; fullyLogged < 3 * static_cast<int>(files.size()); ++n) {
            const std::string& file = files[static_cast<std::size_t>(n) % files.size()];
            allocationsLeft = n / static_cast<long>(files.size());
            Jotrail::put(file, tag, message);
            fullyLogged = allocationsLeft > 0 ? fullyLogged + 1 : 0;
            allocationsLeft = -1;
        }
    }

    // Every file takes a line from another thread, in good time.
    auto others = std::async(std::launch::async, [&] {
        for (const std::string& file : files) Jotrail::put(file, tag, "after");
    });
    check(others.wait_for(std::chrono::seconds(20)) == std::future_status::ready, "a lock was left held");
    check(openDescriptors() <= before + 8, "files left open: " + std::to_string(openDescriptors() - before));
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        std::string last;
        while (std::getline(in, line)) {
            const std::string rest = line.size() > 23 ? line.substr(23) : std::string();
            const bool whole = rest == " [t] " + message || rest == " [t] after" ||
                               (rest.rfind(" [Jotrail] ", 0) == 0 && rest.size() > 22 &&
                                rest.compare(rest.size() - 11, 11, " lines lost") == 0);
            check(whole, file + ": " + line);
            last = rest;
        }
        check(last == " [t] after", file + " ends with \"" + last + "\"");
    }
    if (failures == 0) std::printf("logging went on after memory ran out\n");
    return failures == 0 ? 0 : 1;
}
