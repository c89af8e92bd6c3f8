// Reads its standard input through the console start-up's one line reader,
// as the program does, and prints what each read got on a line of its own:
// one read per argument, "paste" (a pasted address, lines of one paste
// joined) or "line" (an answer). A line shows as [text] with its line breaks
// written \n and \r; a failed read as <error: message>.
#include <cstdio>
#include <string>
#include <string_view>

#include "cloud/console_io.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool paste = std::string_view(argv[i]) == "paste";
    auto line = skerrymoor::cloud::ConsoleInputReader().Take(paste);
    std::string shown;
    if (!line) {
      shown = "<error: " + line.error().Message() + ">";
    } else {
      shown = "[";
      for (char c : *line) {
        shown += c == '\n'   ? std::string("\\n")
                 : c == '\r' ? std::string("\\r")
                             : std::string(1, c);
      }
      shown += "]";
    }
    std::printf("%s\n", shown.c_str());
    std::fflush(stdout);
  }
  return 0;
}
