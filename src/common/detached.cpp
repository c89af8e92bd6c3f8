/*
 * Tracks threads started by RunDetached with one process-wide counter under a mutex. The count
 * rises before the thread starts and falls, with a notify, when the thread's Done guard is
 * destroyed. WaitForDetached sleeps on that notify until the count reaches zero.
 */
#include "common/detached.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace skerrymoor::common {

namespace {

struct Running {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
};

// Never destroyed: a thread may end after the statics are gone.
Running& Detached() {
  static auto* running = new Running();
  return *running;
}

}  // namespace

void RunDetached(std::function<void()> work) {
  Running& r = Detached();
  {
    std::lock_guard lock(r.mu);
    // Counted before the thread exists, so a wait that begins right after RunDetached returns
    // already sees it.
    ++r.count;
  }
  struct Done {
    Running& r;
    ~Done() {
      std::lock_guard lock(r.mu);
      --r.count;
      r.cv.notify_all();
    }
  };
  std::thread([&r, work = std::move(work)] {
    Done done{r};
    work();
  }).detach();
}

bool WaitForDetached(std::chrono::milliseconds limit) {
  Running& r = Detached();
  std::unique_lock lock(r.mu);
  return r.cv.wait_for(lock, limit, [&r] { return r.count == 0; });
}

}  // namespace skerrymoor::common
