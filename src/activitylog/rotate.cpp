/*
 * Compresses past days' activity log files and caps how many are kept. RotateLogs lists
 * <config>/logs and, for each ".log" file whose name does not begin with today's date, runs the
 * external gzip at level 9 or, when gzip is not found, GzipFileInProcess, which packs the file in
 * memory with zlib and replaces it by an owner-only ".gz". Trim then deletes the oldest names
 * beyond 30. A failure on one file is ignored, so the other files are still rotated.
 */
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "activitylog/activitylog.h"
#include "activitylog/internal.h"
#include "configdir/configdir.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::activitylog {

namespace {

namespace fs = std::filesystem;

// Plain ".log" and packed ".log.gz" names both count toward this limit.
constexpr size_t kKeepFiles = 30;

// Lists the plain names in `dir`; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ListNames(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  // An error partway through ends the listing but keeps the names already read, so a partial list
  // is returned rather than nullopt.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    names.push_back(platform::PathToUtf8(it->path().filename()));
  }
  return names;
}

// Removes the oldest day files (by name) beyond the newest 30.
void Trim(const fs::path& dir) {
  auto names = ListNames(dir);
  if (!names) {
    return;
  }
  std::vector<std::string> logs;
  for (auto& name : *names) {
    if (name.ends_with(".log") || name.ends_with(".log.gz")) {
      logs.push_back(std::move(name));
    }
  }
  // Day file names begin with a zero-padded date, so string order is date order, oldest first.
  std::sort(logs.begin(), logs.end());
  // With 32 log names, i takes the values 0 and 1, which removes the two oldest; a failed removal
  // is ignored.
  for (size_t i = 0; i + kKeepFiles < logs.size(); ++i) {
    std::error_code ec;
    fs::remove(dir / logs[i], ec);
  }
}

}  // namespace

namespace internal {

common::Result<std::string> GzipBytes(std::string_view data) {
  z_stream zs{};
  // 15 window bits plus 16 selects the gzip wrapper.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return common::Fail("deflateInit2 failed");
  }
  // deflateBound gives the worst-case packed size, so one deflate call with Z_FINISH can end the
  // stream; if the buffer were smaller, deflate would not return Z_STREAM_END and this would fail.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    return common::Fail("deflate failed ({})", rc);
  }
  out.resize(written);
  return out;
}

common::Status GzipFileInProcess(const fs::path& path) {
  auto data = platform::ReadFile(path);
  if (!data) {
    return common::Fail(data.error());
  }
  auto packed = GzipBytes(*data);
  if (!packed) {
    return common::Fail(packed.error());
  }
  fs::path gz = path;
  gz += ".gz";
  auto st = platform::WriteFile(gz, *packed, platform::Access::kOwnerOnly);
  if (st) {
    st = platform::SetAccess(gz, platform::Access::kOwnerOnly);
  }
  std::error_code ec;
  if (!st) {
    fs::remove(gz, ec);  // never leave a torn archive next to the original
    return st;
  }
  // The original is removed only once the archive is fully written; if this removal fails, both
  // files remain and an error is returned.
  if (!fs::remove(path, ec)) {
    return common::Fail("remove {}: {}", platform::PathToUtf8(path), ec.message());
  }
  return common::Ok();
}

}  // namespace internal

RotateResult RotateLogs() {
  RotateResult result;
  auto config = configdir::ConfigDir();
  // With no configuration directory there is nothing to rotate; gzipFound is set to true so that
  // no notice is reported.
  if (!config) {
    result.gzipFound = true;
    return result;
  }
  auto gzip = platform::FindExecutable("gzip");
  result.gzipFound = gzip.has_value();
  if (!gzip) {
    result.notice = "gzip not found; using built-in compression for log rotation";
  }
  const std::string today = internal::DayFileName(std::chrono::system_clock::now());
  const fs::path dir = *config / "logs";
  auto names = ListNames(dir);
  if (!names) {
    // An unreadable log folder also skips Trim, and the gzip notice is not reported.
    result.notice.clear();
    return result;
  }
  for (const auto& name : *names) {
    // Today's file is still being appended to; ".log.gz" names do not end in ".log", so they are
    // skipped as well.
    if (!name.ends_with(".log") || name.starts_with(today)) {
      continue;
    }
    fs::path file = dir / name;
    if (gzip) {
      platform::ProcessOptions options;
      options.argv = {platform::PathToUtf8(*gzip), "-9", "-f", platform::PathToUtf8(file)};
      (void)platform::RunProcess(options);  // its result and output are not used
    } else {
      (void)internal::GzipFileInProcess(file);
    }
  }
  Trim(dir);
  return result;
}

}  // namespace skerrymoor::activitylog
