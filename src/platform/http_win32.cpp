// HTTP GET over WinHTTP. One session per client (WinHTTP sessions are safe to
// share between threads); a connection and request handle per call. The
// overall time-out is kept by giving each blocking step only the time that is
// left. Certificates are checked by WinHTTP's defaults, which we never relax.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// after windows.h
#include <fmt/format.h>
#include <winhttp.h>

#include "common/version.h"
#include "platform/http.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it when destroyed. Copies are deleted so that a handle is
// never closed twice.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~InternetHandle() {
    if (h_ != nullptr) {
      ::WinHttpCloseHandle(h_);
    }
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

std::string WinHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS certificate or handshake failure";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported URL scheme";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    default:
      break;
  }
  // WinHTTP's codes live in winhttp.dll's message table.
  wchar_t* buffer = nullptr;
  // Looks the code up in winhttp.dll's message table, and FORMAT_MESSAGE_FROM_SYSTEM adds the
  // system table as well.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = win32::Narrow(std::wstring_view(buffer, n));
    // Trailing line breaks and a final period are trimmed so the text reads well inside a longer
    // message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  // With no text found, the number is shown instead.
  return text.empty() ? fmt::format("WinHTTP error {}", code) : text;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() {
    HINTERNET h = ::WinHttpOpen(common::kUserAgentWide, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (h == nullptr) {
      // Before Windows 8.1 the automatic proxy type is unknown.
      h = ::WinHttpOpen(common::kUserAgentWide, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    // The session is stored even when both WinHttpOpen calls failed. DoGet then fails every
    // request with "WinHTTP is not available".
    session_ = std::make_unique<InternetHandle>(h);
    if (*session_) {
      // Secure connections are limited to TLS 1.2 and 1.3. If that is refused, TLS 1.2 alone is
      // tried, and a failure of that second call is ignored.
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
      if (!::WinHttpSetOption(session_->Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // no TLS 1.3 on this system
        ::WinHttpSetOption(session_->Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                           sizeof protocols);
      }
    }
  }

  common::Result<HttpResponse> Get(const HttpRequest& request) override {
    // Every error gets "GET <url>" as context, so the messages from DoGet leave the URL out.
    auto result = DoGet(request);
    if (!result) {
      return common::Fail(
          common::Error::WithContext(fmt::format("GET {}", request.url), result.error()));
    }
    return result;
  }

 private:
  common::Result<HttpResponse> DoGet(const HttpRequest& request) {
    if (!session_ || !*session_) {
      return common::Fail("WinHTTP is not available");
    }
    // The deadline is fixed once, and every later step measures the time left against it.
    const auto deadline = Clock::now() + request.timeout;
    auto remaining = [&]() -> int {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Negative time left is clamped to 0, which means the deadline has passed.
      return static_cast<int>(std::max<long long>(left.count(), 0));
    };
    auto timedOut = [] { return common::FailKind(common::kTimeout, "operation timed out"); };
    auto failure = [&](DWORD code) -> std::unexpected<common::Error> {
      // A failure after the deadline counts as a time-out whatever code WinHTTP gave. A step cut
      // off by its time-out can surface as another error.
      if (code == ERROR_WINHTTP_TIMEOUT || remaining() == 0) {
        return timedOut();
      }
      return common::Fail(common::Error(WinHttpErrorText(code)));
    };

    std::wstring url = win32::Widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with no buffer makes WinHttpCrackUrl point into url instead of copying, so
    // host and path are copied out right away.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (url.empty() || !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return common::Fail("invalid URL");
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) {
      return common::Fail("unsupported URL scheme");
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra info is the query and fragment, which go on the path. A URL with no path gets "/".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
      path = L"/";
    }

    // nPort is filled from the URL, and it is the scheme's default port when the URL has none.
    InternetHandle connection(::WinHttpConnect(session_->Get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
      return failure(::GetLastError());
    }
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    InternetHandle req(::WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            flags));
    if (!req) {
      return failure(::GetLastError());
    }
    // A direct request overrides the session's proxy and turns redirects off on this request
    // handle only.
    if (request.direct) {
      WINHTTP_PROXY_INFO none{};
      none.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
      DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
      if (!::WinHttpSetOption(req.Get(), WINHTTP_OPTION_PROXY, &none, sizeof none) ||
          !::WinHttpSetOption(req.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                              sizeof noRedirects)) {
        return failure(::GetLastError());
      }
    }
    // Before each blocking step, all four WinHTTP time-outs (resolve, connect, send, receive) are
    // set to the time left. With 30000 ms overall and 12000 ms spent, the next step gets 18000 ms.
    // It returns false when no time is left, so the step is not started.
    auto limitStep = [&]() -> bool {
      int left = remaining();
      if (left == 0) {
        return false;
      }
      return ::WinHttpSetTimeouts(req.Get(), left, left, left, left) != FALSE;
    };

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      // Name and value are checked together, for CR and LF only.
      if ((name + value).find_first_of("\r\n") != std::string::npos) {
        return common::Fail("header {} holds a line break", name);
      }
      headers += win32::Widen(name + ": " + value + "\r\n");
    }
    if (!limitStep()) {
      return timedOut();
    }
    // A length of -1 tells WinHTTP that the header string ends with a null character.
    if (!::WinHttpSendRequest(
            req.Get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return failure(::GetLastError());
    }
    if (!limitStep()) {
      return timedOut();
    }
    if (!::WinHttpReceiveResponse(req.Get(), nullptr)) {
      return failure(::GetLastError());
    }

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(req.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return failure(::GetLastError());
    }
    response.status = static_cast<int>(status);

    auto tooLarge = [&] {
      return common::Fail("response body larger than {} bytes", request.maxBodyBytes);
    };
    DWORD length = 0;
    size = sizeof length;
    // When Content-Length is present and too large, the call fails before anything is read.
    // Without it, the read loop below enforces the limit.
    if (::WinHttpQueryHeaders(req.Get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &length, &size,
                              WINHTTP_NO_HEADER_INDEX) &&
        length > request.maxBodyBytes) {
      return tooLarge();
    }
    char buffer[65536];
    while (true) {
      if (!limitStep()) {
        return timedOut();
      }
      DWORD got = 0;
      if (!::WinHttpReadData(req.Get(), buffer, sizeof buffer, &got)) {
        return failure(::GetLastError());
      }
      // A read of zero bytes marks the end of the body.
      if (got == 0) {
        break;
      }
      // The limit is checked before appending. With a limit of 100000, a body of 65536 and 40000
      // bytes read, the total of 105536 fails the call.
      if (response.body.size() + got > request.maxBodyBytes) {
        return tooLarge();
      }
      response.body.append(buffer, got);
    }
    return response;
  }

  std::unique_ptr<InternetHandle> session_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient() { return std::make_unique<WinHttpClient>(); }

}  // namespace skerrymoor::platform
