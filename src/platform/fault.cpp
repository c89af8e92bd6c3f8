/*
 * Names the exception pending at std::terminate by rethrowing it; only std::exception types yield
 * their what().
 */
#include "platform/fault.h"

#include <exception>
#include <string>

namespace skerrymoor::platform {

std::string DescribeCurrentException() {
  std::exception_ptr current = std::current_exception();
  if (!current) {
    return "terminate called without an active exception";
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace skerrymoor::platform
