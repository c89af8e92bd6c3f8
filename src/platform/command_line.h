// Windows command lines. CreateProcessW takes one string that the child splits
// again (MSVCRT / CommandLineToArgvW rules); batch files run through cmd.exe,
// which parses the string a second time with its own syntax. Pure text
// functions, so both rule sets are tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skerrymoor::platform {

// An argument or script path that cannot be passed without the receiving
// parser seeing something other than the text (NUL, line breaks, % for cmd.exe).
inline constexpr common::ErrorKind kUnsafeArgument{"unsafe argument"};

// Quotes one argument so that CommandLineToArgvW and the C runtime give it
// back unchanged: untouched when it has no blank, tab, line break or quote,
// otherwise in quotes with backslashes doubled before a quote. Any thread.
std::string QuoteWindowsArgument(std::string_view arg);

// "<program>" followed by each quoted argument. The program (always quoted,
// read without escapes by the child) may not contain a quote; no text may
// contain NUL. Any thread.
common::Result<std::string> WindowsCommandLine(std::string_view program,
                                               const std::vector<std::string>& args);

// Whether Windows would run the file as a batch script: its extension is
// .cmd or .bat in any case, after the trailing dots and blanks that Windows
// drops from file names. Any thread.
bool IsBatchScript(std::string_view path);

// The command line for `<System32>\cmd.exe` that runs the batch script with
// the arguments and nothing else:
//   cmd.exe /d /e:ON /v:OFF /c ""<script>" "<arg>" ..."
// /d skips AutoRun commands, /v:OFF keeps ! literal, and every argument that
// holds anything but letters, digits and a few inert signs is quoted, so
// blanks and the rest of cmd.exe's syntax (( ) , ; =) stay inside quotes.
// Arguments holding a quote, & | < > ^ or % (cmd.exe expands %NAME% even
// inside quotes, and the programs behind batch tools split an inner quote
// differently), NUL, a line break or another control character but tab are
// refused (kUnsafeArgument), as is a line longer than cmd.exe's 8,191
// characters and a script path holding a quote, ^ or % or ending in a
// backslash. Any thread.
common::Result<std::string> BatchCommandLine(std::string_view script,
                                             const std::vector<std::string>& args);

}  // namespace skerrymoor::platform
