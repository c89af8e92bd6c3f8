// Compiled, not run (see CMakeLists.txt): a Result or Status dropped unread
// must fail to compile, the same calls read or dropped with (void) must not.
#include <functional>

#include "common/error.h"

using skerrymoor::common::Fail;
using skerrymoor::common::Ok;
using skerrymoor::common::Result;
using skerrymoor::common::Status;

namespace {

Status Save() { return Ok(); }
Result<int> Count() { return Fail("no count"); }

}  // namespace

int main() {
  std::function<Status()> later = Save;
#if defined(DROP_STATUS)
  Save();
#elif defined(DROP_RESULT)
  Count();
#elif defined(DROP_CALLBACK)
  later();
#else
  (void)Save();
  (void)later();
  return Count().value_or(0) == 0 && Save().has_value() ? 0 : 1;
#endif
}
