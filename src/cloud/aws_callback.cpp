// The pasted sign-in callback of the AWS console sign-in: finding the address
// in pasted text, redacting it for messages, and delivering it to the tool's
// loopback listener. Nothing here is logged: the address carries a one-time
// sign-in code.
#include <fmt/format.h>

#include "cloud/aws_login.h"
#include "common/strings.h"

namespace skerrymoor::cloud {

namespace {

using common::Status;

// How much of a line the address search looks at: far more than any sign-in
// address, and a bound on the work for a line of noise.
constexpr size_t kMaxURLScanBytes = 64u << 10;

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string StatusLine(int status) {
  std::string_view reason = ReasonPhrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Scheme, authority and the rest of an address, split by hand so that no
// regular expression ever sees the query.
struct URLParts {
  std::string scheme;
  std::string authority;  // userinfo@host:port
  std::string path;       // from the first "/" up to "?" or "#"
};

std::optional<URLParts> SplitURL(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return std::nullopt;
  }
  // A scheme is a letter, then letters, digits, "+", "-" or ".": anything else
  // before "://" (a query, a path) is not an address.
  std::string_view scheme = url.substr(0, sep);
  auto schemeChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  if (std::isalpha(static_cast<unsigned char>(scheme[0])) == 0 ||
      !std::all_of(scheme.begin(), scheme.end(), schemeChar)) {
    return std::nullopt;
  }
  URLParts parts;
  parts.scheme = common::ToLower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  parts.authority = std::string(rest.substr(0, end));
  if (end != std::string_view::npos && rest[end] == '/') {
    std::string_view path = rest.substr(end);
    parts.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return parts;
}

// The host of an authority without user info and port; IPv6 without brackets.
std::optional<std::string> HostOf(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && !port.starts_with(':')) {
      return std::nullopt;
    }
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535) {
      return std::nullopt;
    }
  }
  return common::ToLower(host);
}

}  // namespace

std::optional<std::string> findFirstURL(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxURLScanBytes));
  for (size_t at = text.find("http"); at != std::string_view::npos;
       at = text.find("http", at + 1)) {
    size_t rest = at + 4;
    if (rest < text.size() && text[rest] == 's') {
      ++rest;
    }
    if (text.substr(rest, 3) != "://") {
      continue;
    }
    size_t end = rest + 3;
    while (end < text.size() && !IsSpaceByte(text[end])) {
      ++end;
    }
    if (end > rest + 3) {
      return std::string(text.substr(at, end - at));
    }
  }
  return std::nullopt;
}

std::string sanitizeCallbackURL(std::string_view pasted) {
  std::string text(common::TrimSpace(pasted));
  if (text.empty()) {
    return "";
  }
  text = common::ReplaceAll(std::move(text), "\x1b[200~", "");
  text = common::ReplaceAll(std::move(text), "\x1b[201~", "");
  if (auto match = findFirstURL(text)) {
    text = *match;
  }
  size_t begin = text.find_first_not_of("\"'");
  if (begin == std::string::npos) {
    return "";
  }
  size_t end = text.find_last_not_of("\"'");
  text = text.substr(begin, end - begin + 1);
  return common::Join(common::Fields(text), "");
}

std::string redactCallbackURL(std::string_view url) {
  auto parts = SplitURL(url);
  if (!parts) {
    return "(not an address)";
  }
  std::string_view authority = parts->authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return fmt::format("{}://{}{}", parts->scheme, authority, parts->path);
}

Status submitAWSCallback(platform::HttpClient& http, std::string_view url) {
  auto parts = SplitURL(url);
  std::optional<std::string> host = parts ? HostOf(parts->authority) : std::nullopt;
  bool loopback = host && (*host == "127.0.0.1" || *host == "::1" || *host == "localhost");
  bool clean = url.find_first_of(" \t\r\n") == std::string_view::npos;
  if (!parts || parts->scheme != "http" || !loopback || !clean) {
    return common::Fail(
        "refusing to send the sign-in callback to {}: only http:// addresses on 127.0.0.1, ::1 "
        "or localhost are accepted",
        redactCallbackURL(url));
  }
  platform::HttpRequest request;
  request.url = std::string(url);
  request.timeout = std::chrono::seconds(5);
  request.maxBodyBytes = 1u << 20;
  // The code must reach the tool's own listener and nothing else: no proxy,
  // and a redirect is not followed off the loopback address.
  request.direct = true;
  auto response = http.Get(request);
  if (!response) {
    const common::Error& e = response.error();
    if (e.Message().find(url) == std::string::npos) {
      return std::unexpected(e);
    }
    // Keep the one-time code out of the message.
    return std::unexpected(
        common::Error::Wrap(common::ReplaceAll(e.Message(), url, redactCallbackURL(url)), e));
  }
  if (response->status == 400) {
    return common::Fail(
        "callback returned {} (tip: this usually means your AWS session expired; re-open the "
        "login URL and fully sign in again)",
        StatusLine(response->status));
  }
  if (response->status >= 400) {
    return common::Fail("callback returned {}", StatusLine(response->status));
  }
  return common::Ok();
}

}  // namespace skerrymoor::cloud
