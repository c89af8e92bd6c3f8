#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string_view first = argv[1];
    if (first == "--version" || first == "-v" || first == "version") {
      std::puts("v4.1.1");
      return 0;
    }
  }
  return 0;
}
