#include "platform/browser.h"

#include <thread>

#include "platform/process.h"

namespace skerrymoor::platform {

void OpenBrowser(const std::string& address) {
  if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
    return;
  }
  ProcessOptions options;
#if defined(_WIN32)
  options.argv = {"rundll32", "url.dll,FileProtocolHandler", address};
#elif defined(__APPLE__)
  options.argv = {"open", address};
#else
  options.argv = {"xdg-open", address};
#endif
  options.streams = Streams::kCombined;  // the opener's chatter stays off the console
  // The opener may linger while the browser starts; nobody waits for it, so the
  // thread that reaps it is detached and ends with the opener.
  std::thread([options = std::move(options)] { (void)RunProcess(options); }).detach();
}

}  // namespace skerrymoor::platform
