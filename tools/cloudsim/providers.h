// The five simulated tools. Each answers one command line against its part
// of the state document.
#pragma once

#include "cloudsim/cli.h"

namespace skerrymoor::cloudsim {

Outcome RunAz(Context& ctx);
Outcome RunGcloud(Context& ctx);
Outcome RunAws(Context& ctx);
Outcome RunHcloud(Context& ctx);
Outcome RunVultr(Context& ctx);

}  // namespace skerrymoor::cloudsim
