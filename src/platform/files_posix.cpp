/*
 * Provides the POSIX file helpers: creating chains of directories, writing or appending a whole
 * buffer, changing permission bits, and creating uniquely named temporary files. An Access value
 * becomes mode bits through FileMode and DirMode, and open or mkdir apply them only when they
 * create the object, after the process umask is taken out. WriteFile, AppendFile and
 * TempFile::Write all go through OpenAndWrite, which opens the file, has WriteAll loop until every
 * byte is written, and then closes it. Each failure returns a Status naming the call, the path and
 * the errno text. TempFile::Write reopens the file that TempFile::Create made, without O_CREAT, so
 * Create must succeed first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::platform {

namespace fs = std::filesystem;

std::string RandomSuffix();  // files.cpp

namespace {

// The mode only matters when the object is created. An existing file or directory keeps its bits,
// and only SetAccess changes them.
mode_t FileMode(Access access) { return access == Access::kOwnerOnly ? 0600 : 0644; }
mode_t DirMode(Access access) { return access == Access::kOwnerOnly ? 0700 : 0755; }

// A write may take fewer bytes than asked for, so each pass drops the bytes written and tries the
// rest. EINTR retries with nothing consumed. Empty data writes nothing and returns Ok.
common::Status WriteAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::Fail("write {}: {}", PathToUtf8(path), ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return common::Ok();
}

common::Status OpenAndWrite(const fs::path& path, std::string_view data, int flags, mode_t mode) {
  // The caller's flags decide between create and truncate or create and append. O_CLOEXEC keeps
  // the descriptor out of any program started with exec.
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    return common::Fail("open {}: {}", PathToUtf8(path), ErrnoText(errno));
  }
  auto st = WriteAll(fd, data, path);
  // The descriptor is closed even after a failed write. A close error is reported only when the
  // write succeeded, so the first error is the one returned.
  if (::close(fd) != 0 && st) {
    return common::Fail("close {}: {}", PathToUtf8(path), ErrnoText(errno));
  }
  return st;
}

}  // namespace

common::Status CreateDirectories(const fs::path& dir, Access access) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    return common::Ok();
  }
  // The parent is made first by recursion. For a/b/c with only a present, the calls go to a
  // (already a directory), then mkdir a/b, then a/b/c, and each new level gets this access. The
  // inequality stops at the root, whose parent is itself.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = CreateDirectories(dir.parent_path(), access); !st) {
      return st;
    }
  }
  // EEXIST is accepted because something else may create the path after the check above. The check
  // below then rejects a file that holds the name.
  if (::mkdir(dir.c_str(), DirMode(access)) != 0 && errno != EEXIST) {
    return common::Fail("mkdir {}: {}", PathToUtf8(dir), ErrnoText(errno));
  }
  if (!fs::is_directory(dir, ec)) {
    return common::Fail("mkdir {}: not a directory", PathToUtf8(dir));
  }
  return common::Ok();
}

common::Status WriteFile(const fs::path& path, std::string_view data, Access access) {
  return OpenAndWrite(path, data, O_CREAT | O_TRUNC, FileMode(access));
}

common::Status AppendFile(const fs::path& path, std::string_view data, Access access) {
  return OpenAndWrite(path, data, O_CREAT | O_APPEND, FileMode(access));
}

common::Status SetAccess(const fs::path& path, Access access) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return common::Fail("stat {}: {}", PathToUtf8(path), ErrnoText(errno));
  }
  // stat and chmod both follow symbolic links, so the mode chosen is for the link's target.
  mode_t mode = S_ISDIR(st.st_mode) ? DirMode(access) : FileMode(access);
  if (::chmod(path.c_str(), mode) != 0) {
    return common::Fail("chmod {}: {}", PathToUtf8(path), ErrnoText(errno));
  }
  return common::Ok();
}

common::Result<TempFile> TempFile::Create(std::string_view prefix, std::string_view suffix,
                                          const fs::path& dir) {
  std::error_code ec;
  fs::path base = dir.empty() ? fs::temp_directory_path(ec) : dir;
  if (ec) {
    return common::Fail("temp folder: {}", ec.message());
  }
  // EEXIST means the random name was taken, so another suffix is tried. Any other error ends the
  // search at once, and after 100 collisions the call fails.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / (std::string(prefix) + RandomSuffix() + std::string(suffix));
    // O_EXCL makes the open fail if the name exists, so the file returned is always new, and it is
    // created 0600 whatever the callers elsewhere use.
    int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return TempFile(candidate);
    }
    if (errno != EEXIST) {
      return common::Fail("create temp file in {}: {}", PathToUtf8(base), ErrnoText(errno));
    }
  }
  return common::Fail("could not create a unique temp file in {}", PathToUtf8(base));
}

common::Status TempFile::Write(std::string_view data) const {
  // Without O_CREAT, a temp file that has been removed makes this fail rather than be created
  // again.
  return OpenAndWrite(path_, data, O_TRUNC, 0600);
}

}  // namespace skerrymoor::platform
