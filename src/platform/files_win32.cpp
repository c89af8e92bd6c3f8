// Files with owner-only access on Windows. kOwnerOnly files and folders get a
// protected DACL that grants the current user alone full control (nothing is
// inherited from the folder above), set at creation so the object is never
// wider for a moment; OpenSSH for Windows also insists on that for key files.
// kOthersRead objects keep the ACL they inherit from their folder.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/files.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

namespace fs = std::filesystem;

std::string RandomSuffix();  // files.cpp

namespace {

using win32::LastErrorText;

// Both null and INVALID_HANDLE_VALUE count as no handle, because different Win32 calls use each
// one to report failure.
struct HandleCloser {
  void operator()(void* h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
    }
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string Utf8(const fs::path& p) { return win32::PathToUtf8(p); }

// "D:P(A;OICI;FA;;;<user SID>)": protected, full access for the current user,
// inherited by files and folders created inside.
std::wstring OwnerOnlySddl() {
  // The static lambda runs once per process, and C++ makes that initialisation thread-safe. An
  // empty string from any failed step is cached too, so every later kOwnerOnly request fails
  // through Security::Failed.
  static const std::wstring sddl = [] {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
      return std::wstring();
    }
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    if (!::GetTokenInformation(raw, TokenUser, buffer.get(), size, &size)) {
      return std::wstring();
    }
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &sid)) {
      return std::wstring();
    }
    std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    return text;
  }();
  return sddl;
}

// Security attributes for a new object: owner-only, or nothing (inherit).
class Security {
 public:
  // With kOthersRead no descriptor is built and Get returns null, so the object gets the default
  // security it inherits. With kOwnerOnly the descriptor built from the SDDL is owned here and
  // freed with LocalFree.
  explicit Security(Access access) {
    attrs_.nLength = sizeof attrs_;
    attrs_.bInheritHandle = FALSE;
    if (access == Access::kOwnerOnly) {
      std::wstring sddl = OwnerOnlySddl();
      PSECURITY_DESCRIPTOR sd = nullptr;
      if (!sddl.empty() && ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        descriptor_ = sd;
        attrs_.lpSecurityDescriptor = sd;
      } else {
        failed_ = true;
      }
    }
  }
  ~Security() {
    if (descriptor_ != nullptr) {
      ::LocalFree(descriptor_);
    }
  }
  // Copies are deleted because the destructor frees descriptor_ and attrs_ points at it. A copy
  // would free the descriptor twice.
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;

  bool Failed() const { return failed_; }
  SECURITY_ATTRIBUTES* Get() { return descriptor_ != nullptr ? &attrs_ : nullptr; }

 private:
  SECURITY_ATTRIBUTES attrs_{};
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  bool failed_ = false;
};

common::Status WriteAll(HANDLE h, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    // WriteFile takes a DWORD count, so each call sends at most 1 GiB. A 3 GiB buffer needs at
    // least three calls, and a short write continues from the byte reached.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, data.data(), chunk, &wrote, nullptr)) {
      return common::Fail("write {}: {}", Utf8(path), LastErrorText());
    }
    data.remove_prefix(wrote);
  }
  return common::Ok();
}

common::Status OpenAndWrite(const fs::path& path, std::string_view data, DWORD disposition,
                            bool append, Access access) {
  Security security(access);
  if (security.Failed()) {
    return common::Fail("open {}: cannot build an owner-only access list", Utf8(path));
  }
  // FILE_APPEND_DATA without write access sends every write to the end of the file. The security
  // attributes only apply when the call creates the file; an existing file keeps its ACL.
  HANDLE h = ::CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Get(),
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return common::Fail("open {}: {}", Utf8(path), LastErrorText());
  }
  UniqueHandle file(h);
  auto st = WriteAll(h, data, path);
  // release hands the handle over so that UniqueHandle does not close it a second time. A close
  // error is reported only when the write succeeded.
  if (!::CloseHandle(file.release()) && st) {
    return common::Fail("close {}: {}", Utf8(path), LastErrorText());
  }
  return st;
}

}  // namespace

common::Status CreateDirectories(const fs::path& dir, Access access) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    return common::Ok();
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = CreateDirectories(dir.parent_path(), access); !st) {
      return st;
    }
  }
  // A Security object is built for each level, so every directory created in the chain gets the
  // same ACL.
  Security security(access);
  if (security.Failed()) {
    return common::Fail("mkdir {}: cannot build an owner-only access list", Utf8(dir));
  }
  // ERROR_ALREADY_EXISTS is accepted because of a race with another creator. The check below
  // rejects a file that holds the name.
  if (!::CreateDirectoryW(dir.c_str(), security.Get()) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return common::Fail("mkdir {}: {}", Utf8(dir), LastErrorText());
  }
  if (!fs::is_directory(dir, ec)) {
    return common::Fail("mkdir {}: not a directory", Utf8(dir));
  }
  return common::Ok();
}

common::Status WriteFile(const fs::path& path, std::string_view data, Access access) {
  // CREATE_ALWAYS truncates an existing file. OPEN_ALWAYS in AppendFile opens the file or creates
  // it.
  return OpenAndWrite(path, data, CREATE_ALWAYS, false, access);
}

common::Status AppendFile(const fs::path& path, std::string_view data, Access access) {
  return OpenAndWrite(path, data, OPEN_ALWAYS, true, access);
}

common::Status SetAccess(const fs::path& path, Access access) {
  // The existence check comes first so a missing path fails the same way in either access case.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return common::Fail("stat {}: {}", Utf8(path), LastErrorText());
  }
  // The ACL is left as it is here, so an object that is already owner-only stays that way.
  if (access == Access::kOthersRead) {
    return common::Ok();  // the inherited ACL already lets others read
  }
  Security security(access);
  if (security.Failed()) {
    return common::Fail("chmod {}: cannot build an owner-only access list", Utf8(path));
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(security.Get()->lpSecurityDescriptor, &present, &dacl, &defaulted);
  // This is a mutable copy, because SetNamedSecurityInfoW takes a non-const name.
  std::wstring name = path.native();
  DWORD rc = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) {
    return common::Fail("chmod {}: {}", Utf8(path), win32::ErrorText(rc));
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
  // The descriptor is built once and reused for every attempt.
  Security security(Access::kOwnerOnly);
  if (security.Failed()) {
    return common::Fail("create temp file in {}: cannot build an owner-only access list",
                        Utf8(base));
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        base / win32::PathFromUtf8(std::string(prefix) + RandomSuffix() + std::string(suffix));
    // CREATE_NEW fails when the name exists, so the file is new and owner-only from its creation.
    // Share mode 0 keeps others from opening it until the handle closes.
    HANDLE h = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, security.Get(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return TempFile(candidate);
    }
    // Both codes are treated as a name collision, and the loop tries the next suffix.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return common::Fail("create temp file in {}: {}", Utf8(base), LastErrorText());
    }
  }
  return common::Fail("could not create a unique temp file in {}", Utf8(base));
}

common::Status TempFile::Write(std::string_view data) const {
  // TRUNCATE_EXISTING needs the file to exist, so a removed temp file is not created again.
  // Because Security is still built, a failed owner-only list makes the call fail.
  return OpenAndWrite(path_, data, TRUNCATE_EXISTING, false, Access::kOwnerOnly);
}

}  // namespace skerrymoor::platform
