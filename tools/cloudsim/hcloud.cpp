#include "cloudsim/providers.h"
namespace skerrymoor::cloudsim {
Outcome RunHcloud(Context& ctx) { return Unknown(ctx.tool, ctx.args); }
}  // namespace skerrymoor::cloudsim
