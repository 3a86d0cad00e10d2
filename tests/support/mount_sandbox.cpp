/*
 * Gives the process its own mount namespace and mounts over folders inside it. Both mount
 * functions first go through mountsUnavailable, which enters the namespace on its first call and
 * repeats that answer afterwards. Reasons are built from errno before another system call can
 * overwrite it.
 */
#include "support/mount_sandbox.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace corvane::test {
namespace {

std::string failure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.close();
    return !out.fail();
}

std::string enterNamespace()
{
    // Both ids are read before unshare, because in a user namespace without a map they come back
    // as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string direct = failure("unshare(CLONE_NEWNS)");
        // Without CAP_SYS_ADMIN: a user namespace, in which this user is
        // root and may mount memory file systems and bind mounts.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return direct + "; " + failure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        }
        // An unprivileged process may write gid_map only after denying setgroups. For uid 1000 the
        // uid map is "0 1000 1": id 0 inside is 1000 outside, for one id.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            return "cannot map the user into its user namespace";
        }
    }
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("making / private");
    return {};
}

std::string absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

}  // namespace

std::string mountsUnavailable()
{
    // The user namespace fallback fails in a process with several threads, so the first call
    // belongs before any are started.
    static const std::string reason = enterNamespace();
    return reason;
}

std::string mountReadOnly(const std::string& path)
{
    if (std::string reason = mountsUnavailable(); !reason.empty()) return reason;
    const std::string target = absolute(path);
    if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return failure("bind mount");
    // Linux ignores MS_RDONLY on the call that creates a bind mount, so a second call sets it.
    if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const std::string reason = failure("read-only remount");
        ::umount2(target.c_str(), MNT_DETACH);
        return reason;
    }
    return {};
}

std::string mountSmallFileSystem(const std::string& path, std::size_t bytes)
{
    if (std::string reason = mountsUnavailable(); !reason.empty()) return reason;
    // tmpfs reads size=0 as no limit.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", absolute(path).c_str(), "tmpfs", 0, options.c_str()) != 0) return failure("tmpfs mount");
    return {};
}

// MNT_DETACH works even while files there are open. A relative path must be resolved from the same
// working folder as when mounting.
bool unmount(const std::string& path) { return ::umount2(absolute(path).c_str(), MNT_DETACH) == 0; }

}  // namespace corvane::test
