// Portable parts of files.h; the permission-sensitive calls are in files_<os>.cpp.
#include "platform/files.h"

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "platform/last_resort.h"
#include "platform/paths.h"

namespace skerrymoor::platform {

namespace fs = std::filesystem;

// Checking existence first gives a missing file the kNotFound kind; any other open failure is a
// plain error. Binary mode keeps line endings as stored.
common::Result<std::string> ReadFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return common::FailKind(common::kNotFound,
                            "open " + PathToUtf8(path) + ": no such file or directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return common::Fail("open {}: cannot read file", PathToUtf8(path));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only bad() means the read failed; reaching the end of the file is the normal way out.
  if (in.bad()) {
    return common::Fail("read {}: I/O error", PathToUtf8(path));
  }
  return buffer.str();
}

// The temporary file is ".<name>.<random>.tmp" in the target's own folder, so the rename stays on
// one filesystem, and access is set before the rename.
common::Status WriteFileAtomic(const fs::path& path, std::string_view data, Access access) {
  std::string prefix = ".";
  prefix.append(PathToUtf8(path.filename())).append(".");
  auto temp = TempFile::Create(prefix, ".tmp", path.parent_path());
  if (!temp) {
    return common::Fail(temp.error());
  }
  // On an early return the TempFile destructor deletes the partial file.
  if (auto st = temp->Write(data); !st) {
    return st;
  }
  if (auto st = SetAccess(temp->Path(), access); !st) {
    return st;
  }
  std::error_code ec;
  fs::rename(temp->Path(), path, ec);
  if (ec) {
    return common::Fail("rename {}: {}", PathToUtf8(path), ec.message());
  }
  temp->Remove();  // already renamed away; just forgets the name
  return common::Ok();
}

// sizeof counts the closing NUL, so the modulus is 36; each thread seeds its own generator once,
// so no locking is needed.
std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 12; ++i) {
    s += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  }
  return s;
}

namespace {

// The files the live TempFile objects hold, for RemoveTempFilesLeftBehind.
std::mutex& LiveTempFilesMu() {
  static std::mutex mu;
  return mu;
}
std::set<fs::path>& LiveTempFiles() {
  static auto* files = new std::set<fs::path>();  // never destroyed: used up to the exit
  return *files;
}

}  // namespace

// Registers the path in the last-resort list, keeping the slot, and in the live set, so either
// cleanup can find it.
TempFile::TempFile(fs::path path)
    : path_(std::move(path)), lastResortSlot_(RegisterLastResortFile(path_)) {
  std::lock_guard lock(LiveTempFilesMu());
  LiveTempFiles().insert(path_);
}

// Errors are ignored; a TempFile whose file is deleted here later finds the file and its set entry
// gone, and Remove ignores both.
void RemoveTempFilesLeftBehind() {
  std::lock_guard lock(LiveTempFilesMu());
  for (const fs::path& path : LiveTempFiles()) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  LiveTempFiles().clear();
}

// The source is left with an empty path and slot -1, so its destructor does nothing.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), lastResortSlot_(std::exchange(other.lastResortSlot_, -1)) {
  other.path_.clear();
}

// This object's own file is removed before it takes over the other's.
TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    lastResortSlot_ = std::exchange(other.lastResortSlot_, -1);
  }
  return *this;
}

TempFile::~TempFile() { Remove(); }

// An empty path marks a moved-from or already removed object, so repeated calls do nothing.
void TempFile::Remove() {
  if (!path_.empty()) {
    ForgetLastResortFile(std::exchange(lastResortSlot_, -1));
    std::error_code ec;
    fs::remove(path_, ec);
    {
      std::lock_guard lock(LiveTempFilesMu());
      LiveTempFiles().erase(path_);
    }
    path_.clear();
  }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

// Up to 100 random names are tried; any failed create_directory just moves on, and 100 failures
// give one error naming the temp folder.
common::Result<TempDir> TempDir::Create(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    return common::Fail("temp folder: {}", ec.message());
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / (std::string(prefix) + RandomSuffix());
    if (fs::create_directory(candidate, ec)) {
      if (auto st = SetAccess(candidate, Access::kOwnerOnly); !st) {
        fs::remove(candidate, ec);
        return common::Fail(st.error());
      }
      return TempDir(candidate);
    }
  }
  return common::Fail("could not create a temporary folder in {}", PathToUtf8(base));
}

}  // namespace skerrymoor::platform
