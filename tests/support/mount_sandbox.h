// File-system faults for tests: read-only folders and small file systems,
// made with mounts in a mount namespace of the test process's own, so that
// they bite even for root and vanish with the process.
#ifndef CORVANE_TESTS_MOUNT_SANDBOX_H
#define CORVANE_TESTS_MOUNT_SANDBOX_H

#include <cstddef>
#include <string>

namespace corvane::test {

// Enters a private mount namespace (once per process): directly with
// CAP_SYS_ADMIN, else through a user namespace where the kernel allows one.
// Empty when mounts can be made, otherwise why not.
std::string mountsUnavailable();

// Makes the folder at path read-only by mounting it onto itself read-only.
// Empty on success, otherwise the reason.
std::string mountReadOnly(const std::string& path);

// Mounts a memory file system of the given size at path (an existing
// folder). Empty on success, otherwise the reason.
std::string mountSmallFileSystem(const std::string& path, std::size_t bytes);

// Unmounts what is mounted at path; true on success.
bool unmount(const std::string& path);

}  // namespace corvane::test

#endif  // CORVANE_TESTS_MOUNT_SANDBOX_H
