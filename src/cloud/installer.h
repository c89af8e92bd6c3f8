// Installing a missing provider tool through the Windows package managers.
#pragma once

#include <iostream>

#include "common/error.h"

namespace skerrymoor::cloud {

// Each returns success at once when its tool is already on PATH; otherwise it
// tries its package managers in order (their output on the console) and ends
// with a manual-install error when none succeeds. Console phase only.
common::Status EnsureAzureCLI(std::ostream& out = std::cout);
common::Status EnsureGcloudCLI(std::ostream& out = std::cout);
common::Status EnsureAWSCLI(std::ostream& out = std::cout);
common::Status EnsureHcloudCLI(std::ostream& out = std::cout);
common::Status EnsureVultrCLI(std::ostream& out = std::cout);

}  // namespace skerrymoor::cloud
