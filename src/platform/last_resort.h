// The clean-up every way out of the program owes, a fatal signal or a closed
// console included: the temporary files of ours still in place are removed,
// and the tools still running (their whole process groups) are ended.
//
// Registration takes no lock and allocates nothing, so the clean-up can run
// inside a signal handler. A fixed number of places is kept; what does not
// fit is left to the ordinary clean-up of a normal exit.
#pragma once

#include <cstdint>
#include <filesystem>

namespace skerrymoor::platform {

// A place in the table, or -1 when it is full (or the path too long).
int RegisterLastResortFile(const std::filesystem::path& path);
void ForgetLastResortFile(int slot);

// A started child's whole tree: the process group it leads (POSIX: its
// pid) or the job it runs in (Windows: the job's handle).
int RegisterLastResortGroup(std::intptr_t group);
void ForgetLastResortGroup(int slot);

// Registers a group for its own lifetime (none for 0).
class LastResortGroup {
 public:
  explicit LastResortGroup(std::intptr_t group)
      : slot_(group != 0 ? RegisterLastResortGroup(group) : -1) {}
  ~LastResortGroup() { ForgetLastResortGroup(slot_); }
  LastResortGroup(const LastResortGroup&) = delete;
  LastResortGroup& operator=(const LastResortGroup&) = delete;

 private:
  int slot_;
};

// Removes the registered files and ends the registered groups. Only calls
// that are safe inside a signal handler; any thread; more than once is fine.
void RunLastResortCleanup();

// From now on, an ending signal (POSIX: SIGHUP, SIGINT, SIGQUIT, SIGTERM) or
// console event (Windows: Ctrl+C, Ctrl+Break, the window closing, log-off,
// shut-down) runs the clean-up before the program ends as it would have.
// Handlers installed later that hand the signal on reach this one.
void InstallLastResortHandlers();

}  // namespace skerrymoor::platform
