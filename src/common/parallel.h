// Running the same piece of work over many items on a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace skerrymoor::common {

// Calls `work(i)` once for every i in [0, count), on at most `threads`
// threads (the calling one among them), and returns when all calls have
// ended. Items are taken in order as threads come free. The first exception
// a call throws is rethrown here after every thread has stopped; items not
// started by then are skipped.
template <typename Work>
void ParallelFor(size_t count, unsigned threads, Work&& work) {
  if (count == 0) {
    return;
  }
  const size_t helpers = std::min<size_t>(std::max(threads, 1u), count) - 1;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr fault;
  std::mutex faultMu;
  auto loop = [&] {
    for (size_t i; !failed.load() && (i = next.fetch_add(1)) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(faultMu);
        if (!fault) {
          fault = std::current_exception();
        }
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    pool.emplace_back(loop);
  }
  loop();
  for (auto& t : pool) {
    t.join();
  }
  if (fault) {
    std::rethrow_exception(fault);
  }
}

}  // namespace skerrymoor::common
