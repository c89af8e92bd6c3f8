// A new box's first-boot script as the tools read it: from a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/files.h"

namespace skerrymoor::cloud {

// The script in an owner-only temporary file that lives exactly as long as
// this object, so as long as the create call that passes it, whatever the
// outcome. An empty script makes no file.
class FirstBootScript {
 public:
  static common::Result<FirstBootScript> Write(std::string_view script);

  explicit operator bool() const { return file_.has_value(); }
  // The file's path as a tool's argument (UTF-8). Only when there is a file.
  std::string Path() const;

 private:
  std::optional<platform::TempFile> file_;
};

}  // namespace skerrymoor::cloud
