#include "cloudsim/providers.h"
namespace skerrymoor::cloudsim {
Outcome RunAws(Context& ctx) { return Unknown(ctx.tool, ctx.args); }
}  // namespace skerrymoor::cloudsim
