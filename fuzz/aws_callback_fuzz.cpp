// The pasted AWS sign-in callback: the line reader, the address clean-up and
// the redaction used in messages. A cleaned address holds no white space, and a
// redacted one no query or fragment (they carry the one-time code).
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "cloud/aws_login.h"
#include "fuzz_support.h"

using namespace skerrymoor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);

  std::istringstream in{std::string(text)};
  size_t consumed = 0;
  for (int lines = 0; lines <= static_cast<int>(size); ++lines) {
    auto line = cloud::readLineFlexible(in);
    if (!line) {
      break;
    }
    consumed += line->size();
    fuzz::Check(consumed <= size, "the line reader invented bytes");
  }

  std::string url = cloud::sanitizeCallbackURL(text);
  for (char c : url) {
    fuzz::Check(c != ' ' && c != '\t' && c != '\n' && c != '\r',
                "white space in a cleaned address");
  }
  for (std::string_view candidate : {std::string_view(url), text}) {
    std::string redacted = cloud::redactCallbackURL(candidate);
    if (candidate.find("://") != std::string_view::npos) {
      fuzz::Check(redacted.find('?') == std::string::npos, "a query survived redaction");
      fuzz::Check(redacted.find('#') == std::string::npos, "a fragment survived redaction");
    }
  }
  return 0;
}
