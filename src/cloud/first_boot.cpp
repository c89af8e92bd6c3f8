#include "cloud/first_boot.h"

#include "platform/paths.h"

namespace skerrymoor::cloud {

common::Result<FirstBootScript> FirstBootScript::Write(std::string_view script) {
  FirstBootScript out;
  if (script.empty()) {
    return out;
  }
  auto file = platform::TempFile::Create("skerrymoor-init-", ".sh");
  if (!file) {
    return common::Wrapf(file.error(), "failed to create temp script file: {}");
  }
  // A file that could not be written is removed with `file` on the way out.
  if (auto written = file->Write(script); !written) {
    return common::Wrapf(written.error(), "failed to write script file: {}");
  }
  out.file_.emplace(std::move(*file));
  return out;
}

std::string FirstBootScript::Path() const { return platform::PathToUtf8(file_->Path()); }

}  // namespace skerrymoor::cloud
