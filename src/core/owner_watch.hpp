// A process that works for another one, its owner, and must not outlive it: a background R
// session running a job of a command line that has ended, by whatever signal (SIGKILL
// included), would otherwise run its job to the end (or for ever, on a pipe that never ends),
// holding files and output streams of the command's caller.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace loomwise {

// Starts a thread that waits for process `owner` to end (through a pidfd where the kernel has
// them, else by looking once a second), then removes `folder` (the process's own temporary
// folder, which nothing else would remove) and ends this process at once by SIGTERM (its
// default action, whatever handler the process had). When `owner` is already gone, that
// happens at once. The thread takes no signals, so they keep going to the threads that handle
// them. Throws std::system_error when the thread cannot be started.
void end_with_owner(pid_t owner, const std::filesystem::path& folder);

}  // namespace loomwise
