// Files and folders with explicit permissions, and exclusive temporary files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::platform {

// Who may read a file or folder we create. On Windows both map to the
// default per-user ACL of the profile folders.
enum class Access {
  kOwnerOnly,   // files 0600, folders 0700
  kOthersRead,  // files 0644, folders 0755
};

// Creates the folder and any missing parents; new folders get `access`.
common::Status CreateDirectories(const std::filesystem::path& dir, Access access);

// Reads the whole file. A missing file is an error of kind kNotFound.
common::Result<std::string> ReadFile(const std::filesystem::path& path);

// Creates or truncates the file and writes `data`; a newly created file has
// `access` from the start (never wider for a moment).
common::Status WriteFile(const std::filesystem::path& path, std::string_view data, Access access);

// Writes `data` to a temporary file in the same folder and renames it over
// `path`, so readers see the old or the new content, never a torn one.
common::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                               Access access);

// Appends `data`, creating the file with `access` when it does not exist.
common::Status AppendFile(const std::filesystem::path& path, std::string_view data, Access access);

// Restricts an existing file or folder to `access`.
common::Status SetAccess(const std::filesystem::path& path, Access access);

// A file created exclusively (it did not exist before), readable and writable
// by the owner only, and removed when the object is destroyed.
class TempFile {
 public:
  // Creates "<dir>/<prefix><random><suffix>"; `dir` empty means the system temp folder.
  static common::Result<TempFile> Create(std::string_view prefix, std::string_view suffix = "",
                                         const std::filesystem::path& dir = {});
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& Path() const { return path_; }
  // Replaces the file's content.
  common::Status Write(std::string_view data) const;
  // Removes the file now (also done by the destructor).
  void Remove();

 private:
  explicit TempFile(std::filesystem::path path);
  std::filesystem::path path_;
  int lastResortSlot_ = -1;  // see last_resort.h
};

// Removes every temporary file that a TempFile still holds: for the ways out
// of the process that skip destructors (an exit that leaves tasks behind).
// Any thread.
void RemoveTempFilesLeftBehind();

// A folder created exclusively, owner-only, removed recursively on destruction.
class TempDir {
 public:
  static common::Result<TempDir> Create(std::string_view prefix);
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& Path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace skerrymoor::platform
