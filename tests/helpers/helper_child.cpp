// A stand-in child for process tests. The first argument picks the behaviour:
//   args        print each further argument on its own line
//   stdin       copy standard input to standard output
//   both OUT ERR  print OUT to stdout and ERR to stderr
//   exit N      exit with status N
//   sleep MS    sleep, then exit 0
//   env NAME    print the variable's value, or "<unset>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    return 64;
  }
#ifdef _WIN32
  // Bytes as they are: no \n -> \r\n, so tests compare the same text everywhere.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      std::cout << argv[i] << "\n";
    }
  } else if (mode == "stdin") {
    std::cout << std::cin.rdbuf();
  } else if (mode == "both" && argc >= 4) {
    std::cout << argv[2] << std::flush;
    std::cerr << argv[3] << std::flush;
  } else if (mode == "exit" && argc >= 3) {
    return std::atoi(argv[2]);
  } else if (mode == "sleep" && argc >= 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  } else if (mode == "env" && argc >= 3) {
    const char* v = std::getenv(argv[2]);
    std::cout << (v ? v : "<unset>");
  } else if (mode == "big" && argc >= 3) {
    std::string chunk(1024, 'x');
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      std::cout << chunk;
    }
  } else {
    return 64;
  }
  return 0;
}
