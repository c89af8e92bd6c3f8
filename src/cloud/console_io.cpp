#include "cloud/console_io.h"

#include "common/strings.h"
#include "platform/browser.h"
#include "platform/console.h"

namespace skerrymoor::cloud {

ConsoleIO ConsoleIO::Real() {
  ConsoleIO io;
  io.readSecret = [] { return platform::ReadSecretLine(); };
  io.runProcess = [](const platform::ProcessOptions& o) { return platform::RunProcess(o); };
  io.openBrowser = [](const std::string& address) { platform::OpenBrowser(address); };
  return io;
}

std::string ConsoleIO::ReadLine() const {
  std::string line;
  if (!std::getline(*in, line)) {
    return "";
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::string ConsoleIO::ReadWord() const {
  auto words = common::Fields(ReadLine());
  return words.empty() ? "" : words.front();
}

}  // namespace skerrymoor::cloud
