// HttpClient over libcurl: one easy handle per request, so concurrent calls share nothing.
#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "common/strings.h"
#include "common/version.h"
#include "platform/http.h"

namespace skerrymoor::platform {

namespace {

// This caps the redirects followed when the request is not direct.
inline constexpr int kMaxRedirects = 5;

// curl_global_init is not thread-safe and must run before any handle exists;
// every request passes through here first.
bool EnsureCurlGlobal() {
  static std::once_flag once;
  static bool ok = false;
  // The result is cached with the flag. A failed initialisation is not retried, so every later Get
  // fails.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// WriteBody gets the sink through CURLOPT_WRITEDATA. overflow separates a body that went past the
// limit from other write errors.
struct Sink {
  std::string* body;
  size_t limit;
  bool overflow = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // The chunk holds size times count bytes. With a limit of 10, a body of 8 and a chunk of 4, the
  // total of 12 goes over, so none of that chunk is kept.
  size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

// The scheme of the request, used to keep redirects on it: a redirect from
// https to http (or to file:, ftp:, ...) is refused rather than followed.
std::string_view SchemeOf(std::string_view url) {
  // The scheme is the text before the first "://". A URL without it gives an empty scheme, which
  // Get rejects.
  auto colon = url.find("://");
  return colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
}

// A header with a line break would smuggle further headers into the request.
bool ValidHeader(const std::pair<std::string, std::string>& h) {
  // A name must not be empty and must hold no colon, space, tab, CR or LF. A value may hold
  // anything except CR and LF.
  if (h.first.empty() || h.first.find_first_of(":\r\n \t") != std::string::npos) {
    return false;
  }
  return h.second.find_first_of("\r\n") == std::string::npos;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlHttpClient final : public HttpClient {
 public:
  common::Result<HttpResponse> Get(const HttpRequest& request) override {
    if (!EnsureCurlGlobal()) {
      return common::Fail("http: failed to initialise libcurl");
    }
    std::string scheme = common::ToLower(SchemeOf(request.url));
    if (scheme != "http" && scheme != "https") {
      return common::Fail("http: unsupported URL scheme '{}'", scheme);
    }
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
      return common::Fail("http: failed to create a request handle");
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& h : request.headers) {
      if (!ValidHeader(h)) {
        return common::Fail("http: invalid request header '{}'", h.first);
      }
      std::string line = h.first + ": " + h.second;
      // curl_slist_append returns the list's head, which is the new node when the list was empty.
      // Releasing before reset keeps the old head from being freed while the list still links it.
      // On failure the old list is still owned by headers and gets freed.
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) {
        return common::Fail("http: out of memory building headers");
      }
      (void)headers.release();
      headers.reset(next);
    }

    HttpResponse response;
    Sink sink{&response.body, request.maxBodyBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    long timeoutMs = static_cast<long>(request.timeout.count());
    if (timeoutMs <= 0) {
      timeoutMs = 1;  // 0 would mean "no limit" to curl
    }

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Only the request's own scheme is allowed, for the first transfer and for redirects alike.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
    if (request.direct) {
      // An empty proxy together with NOPROXY "*" keeps both the environment's proxy variables and
      // any configured proxy out.
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    }
    // The same budget bounds both the whole transfer and the connect step.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Signals for DNS time-outs are unsafe with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty string makes curl offer every encoding it supports and decode the reply. WriteBody
    // therefore counts decoded bytes against maxBodyBytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, common::kUserAgent);
    // curl writes a detailed message into errbuf during perform, so the buffer must live until the
    // result is read below.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (headers) {
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    }

    CURLcode rc = curl_easy_perform(c);
    // The overflow check comes first because curl reports the stopped write as CURLE_WRITE_ERROR.
    // This way the error names the limit instead.
    if (sink.overflow) {
      return common::Fail("http: response body larger than {} bytes", request.maxBodyBytes);
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return common::FailKind(common::kTimeout,
                              fmt::format("http: request timed out after {} ms", timeoutMs));
    }
    if (rc != CURLE_OK) {
      std::string_view detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      return common::Fail("http: {}", detail);
    }
    long status = 0;
    // After redirects this is the status of the last response. For a direct request it can be a
    // 3xx.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient() { return std::make_unique<CurlHttpClient>(); }

}  // namespace skerrymoor::platform
