#include "platform/interrupt.h"

#include <atomic>
#include <csignal>

namespace skerrymoor::platform {

namespace {

// A lock-free counter is the only thing a signal handler may touch.
std::atomic<unsigned> interrupts{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  interrupts.fetch_add(1, std::memory_order_relaxed);
  // Windows resets the handler after each delivery; keep catching.
  std::signal(signal, OnInterrupt);
}

}  // namespace

InterruptCapture::InterruptCapture()
    : start_(interrupts.load()), previous_(std::signal(SIGINT, OnInterrupt)) {}

InterruptCapture::~InterruptCapture() {
  std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
}

bool InterruptCapture::Fired() const { return interrupts.load() != start_; }

}  // namespace skerrymoor::platform
