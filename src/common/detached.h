// Threads that run on their own (a dialog's look-ups that end when they end)
// yet must not outlive what they use: each is counted while it runs, so the
// exit can wait for them before the adapters and the store go.
#pragma once

#include <chrono>
#include <functional>

namespace skerrymoor::common {

// Runs `work` on a thread of its own, counted until it returns (or throws).
void RunDetached(std::function<void()> work);

// Waits until no such thread runs, at most `limit`; true when none runs.
bool WaitForDetached(std::chrono::milliseconds limit);

}  // namespace skerrymoor::common
