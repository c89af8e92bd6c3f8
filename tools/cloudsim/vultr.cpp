#include "cloudsim/providers.h"
namespace skerrymoor::cloudsim {
Outcome RunVultr(Context& ctx) { return Unknown(ctx.tool, ctx.args); }
}  // namespace skerrymoor::cloudsim
