// Opening an address in the user's default browser.
#pragma once

#include <string>

namespace skerrymoor::platform {

// Hands an http(s) address to the platform's opener (rundll32's URL handler on
// Windows, open on macOS, xdg-open elsewhere) without a shell and without
// waiting for it. Anything that is not an http(s) address, and any failure to
// start the opener, is ignored. Any thread.
void OpenBrowser(const std::string& address);

}  // namespace skerrymoor::platform
