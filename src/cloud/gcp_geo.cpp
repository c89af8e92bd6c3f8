// Where a Google Cloud region lies, through the geography package.
#include "cloud/gcp.h"

namespace skerrymoor::cloud {

GCPPlace gcpGuessPlace(db::DB* /*db*/, const std::string& /*id*/, const std::string& /*name*/) {
  return {};
}

}  // namespace skerrymoor::cloud
