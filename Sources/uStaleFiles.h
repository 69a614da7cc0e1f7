#pragma once

// What killed programs leave behind, removed when the next one starts: the
// private temporary folders, the unfinished copies of the provider file and
// the slot start events of processes that have ended. Only what belongs to
// this user and provably to a process that is gone is touched.

#include <string>
#include <vector>

// Removes the stale temporary folders, the stale ProvidersFile.<pid>-<n>.new
// files beside the provider file and the stale SLOT_PARENT_ID_<pid>
// semaphores. Main thread, at start; never raises. Returns what was removed.
std::vector<std::string> RemoveStaleFiles(const std::string& ProvidersFile);
