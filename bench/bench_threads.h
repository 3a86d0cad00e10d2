// Helpers of the benchmarks that run a host's threads: how many threads the
// machine gives them, a team of threads that share out units of work, and a
// working folder on a memory file system.
#ifndef CORVANE_BENCH_THREADS_H
#define CORVANE_BENCH_THREADS_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace corvane::bench {

// The cores this process may run on.
inline int availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// The threads of the many-thread runs: 8, or fewer on a machine with fewer
// cores.
inline int manyThreads()
{
    return std::max(1, std::min(8, availableCores()));
}

// Threads that wait for rounds of work: run(units) hands the units out one at
// a time to whichever thread is free and returns when all are done. The
// threads are made once, so that a round times only the work.
class ThreadTeam {
public:
    ThreadTeam(int threads, std::function<void(int thread)> unit) : unit_(std::move(unit))
    {
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t] { serve(t); });
    }

    ~ThreadTeam()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    void run(std::int64_t units)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        units_ = units;
        next_.store(0);
        busy_ = static_cast<int>(threads_.size());
        ++round_;
        start_.notify_all();
        done_.wait(lock, [this] { return busy_ == 0; });
    }

private:
    void serve(int thread)
    {
        std::uint64_t seen = 0;
        for (;;) {
            std::int64_t units = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return stop_ || round_ != seen; });
                if (stop_) return;
                seen = round_;
                units = units_;
            }
            while (next_.fetch_add(1, std::memory_order_relaxed) < units) unit_(thread);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::function<void(int)> unit_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::uint64_t round_ = 0;
    std::int64_t units_ = 0;
    std::atomic<std::int64_t> next_{0};
    int busy_ = 0;
    bool stop_ = false;
};

// A fresh folder on the memory file system (/dev/shm, else the temporary
// folder) made the working folder while the object lives, so that the log
// and the written files cost no disk; removed with everything in it after.
class MemoryFolder {
public:
    explicit MemoryFolder(const std::string& name)
    {
        namespace fs = std::filesystem;
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        folder_ = base / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }

    ~MemoryFolder()
    {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
        std::filesystem::remove_all(folder_, error);
    }

    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_THREADS_H
