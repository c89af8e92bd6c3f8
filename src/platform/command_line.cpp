#include "platform/command_line.h"

#include <fmt/format.h>

#include "common/strings.h"

namespace skerrymoor::platform {

namespace {

// Appends `arg` inside quotes by the MSVCRT rules: 2n backslashes before a
// quote (or the closing quote) give n backslashes, 2n+1 give n and a quote.
// `quoteChar` is what stands for an inner quote: \" for the C runtime, "" for
// cmd.exe, which does not know backslash escapes and must never leave its
// quoted state in the middle of an argument.
void AppendQuoted(std::string& out, std::string_view arg, std::string_view innerQuote) {
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2, '\\');
      out += innerQuote;
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

common::Status RefuseNul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return common::FailKind(kUnsafeArgument, "argument holds a NUL character");
  }
  return common::Ok();
}

// Characters that may stand outside quotes on a cmd.exe command line; every
// other ASCII character (including blanks) makes the argument quoted.
bool InertForCmd(unsigned char c) {
  if (c >= 0x80) {
    return true;  // part of a UTF-8 sequence: a letter to cmd.exe
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("#$*+-./:?@\\_").find(static_cast<char>(c)) != std::string_view::npos;
}

// What an argument for a batch tool may not hold, described for the error;
// empty when it may be passed. cmd.exe expands %NAME% even inside quotes and
// ends the command at a line break; the inner-quote form "" that would keep
// quotes and & | < > ^ inside a quoted argument is split differently by the
// old C runtime and by Go's parser, and none of our tools' arguments needs
// those signs. Other control characters are cmd.exe delimiters or end-of-file
// marks outside quotes, and no argument of ours holds them either.
std::string_view RefusedForBatch(std::string_view arg) {
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\0') {
      return "NUL";
    }
    if (c == '\r' || c == '\n') {
      return "a line break";
    }
    if (c == '%') {
      return "%";
    }
    if (std::string_view("\"&|<>^").find(c) != std::string_view::npos) {
      return "a quote or one of & | < > ^";
    }
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return "a control character";
    }
  }
  return {};
}

// The longest command cmd.exe runs, in UTF-16 units.
constexpr size_t kCmdLineLimit = 8191;

// The UTF-16 length of UTF-8 text: one unit per character, two for those
// beyond the basic plane.
size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80) {
      n += u >= 0xF0 ? 2 : 1;
    }
  }
  return n;
}

}  // namespace

std::string QuoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out;
  AppendQuoted(out, arg, "\\\"");
  return out;
}

common::Result<std::string> WindowsCommandLine(std::string_view program,
                                               const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos) {
    return common::FailKind(kUnsafeArgument,
                            fmt::format("program path holds a quote: {}", program));
  }
  if (auto st = RefuseNul(program); !st) {
    return common::Fail(st.error());
  }
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& arg : args) {
    if (auto st = RefuseNul(arg); !st) {
      return common::Fail(st.error());
    }
    line += ' ';
    line += QuoteWindowsArgument(arg);
  }
  return line;
}

bool IsBatchScript(std::string_view path) {
  size_t end = path.find_last_not_of(". ");
  if (end == std::string_view::npos) {
    return false;
  }
  std::string_view trimmed = path.substr(0, end + 1);
  // The last component only: "C:\a.cmd\b" is b.
  if (size_t sep = trimmed.find_last_of("\\/:"); sep != std::string_view::npos) {
    trimmed.remove_prefix(sep + 1);
  }
  std::string lower = common::ToLower(trimmed);
  return lower.size() > 4 && (lower.ends_with(".cmd") || lower.ends_with(".bat"));
}

common::Result<std::string> BatchCommandLine(std::string_view script,
                                             const std::vector<std::string>& args) {
  if (script.empty() || script.find_first_of("\"^%\r\n") != std::string_view::npos ||
      script.back() == '\\') {
    return common::FailKind(
        kUnsafeArgument,
        fmt::format("batch file path cannot be passed to cmd.exe safely: {}", script));
  }
  if (auto st = RefuseNul(script); !st) {
    return common::Fail(st.error());
  }
  std::string line = "cmd.exe /d /e:ON /v:OFF /c \"\"";
  line += script;
  line += '"';
  for (const auto& arg : args) {
    if (auto why = RefusedForBatch(arg); !why.empty()) {
      return common::FailKind(kUnsafeArgument,
                              fmt::format("argument for {} holds {}, which cmd.exe and the "
                                          "program behind it would not pass unchanged",
                                          script, why));
    }
    line += ' ';
    bool quote = arg.empty() || arg.back() == '\\';
    for (char c : arg) {
      quote = quote || !InertForCmd(static_cast<unsigned char>(c));
    }
    if (quote) {
      AppendQuoted(line, arg, "\"\"");
    } else {
      line += arg;
    }
  }
  line += '"';
  if (size_t length = Utf16Length(line); length > kCmdLineLimit) {
    return common::FailKind(kUnsafeArgument,
                            fmt::format("command line for {} is {} characters, more than cmd.exe "
                                        "takes ({})",
                                        script, length, kCmdLineLimit));
  }
  return line;
}

}  // namespace skerrymoor::platform
