// The masked prompt on a real terminal: a pseudo-terminal whose other end the
// test holds, and a child process that reads from it.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/console_input.h"

namespace skerrymoor::platform {
namespace {

// Whether the terminal echoes, as seen from the test's end.
bool Echoes(int master) {
  termios mode{};
  EXPECT_EQ(::tcgetattr(master, &mode), 0);
  return (mode.c_lflag & ECHO) != 0;
}

// Starts a child whose standard input is a fresh terminal and that sits in
// ReadSecretLine; returns once echo is off.
pid_t StartMaskedPrompt(int* master) {
  pid_t pid = ::forkpty(master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // As in the program: the signals end the process (other tests in this
    // binary may have left handlers behind).
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    (void)ReadSecretLine();
    ::_exit(0);
  }
  EXPECT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Echoes(*master) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(Echoes(*master));
  return pid;
}

TEST(EchoOffTest, EchoComesBackWhenCtrlCEndsTheMaskedPrompt) {
  for (int sig : {SIGINT, SIGTERM}) {
    int master = -1;
    pid_t pid = StartMaskedPrompt(&master);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;  // the signal still ends the program
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_TRUE(Echoes(master)) << sig;
    ::close(master);
  }
}

TEST(EchoOffTest, EchoComesBackAfterTheLine) {
  int master = -1;
  pid_t pid = StartMaskedPrompt(&master);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::write(master, "secret\n", 7), 7);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(Echoes(master));
  ::close(master);
}

// Whether the terminal hands over whole lines, as seen from the test's end.
bool WholeLines(int master) {
  termios mode{};
  EXPECT_EQ(::tcgetattr(master, &mode), 0);
  return (mode.c_lflag & ICANON) != 0;
}

// A paste that a terminal broke over two lines, without a line break at its
// end: in line mode its second part waits in the terminal until Enter; taken
// as typed it reaches the reader at once. Line mode and echo come back after.
TEST(EchoOffTest, AsTypedHandsOverThePartOfALineBeforeItsEnter) {
  for (TypedInput input : {TypedInput::kLines, TypedInput::kAsTyped}) {
    SCOPED_TRACE(input == TypedInput::kAsTyped ? "as typed" : "lines");
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      bool seen = false;
      {
        EchoOff quiet(input);
        auto in = StandardInput();
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
          if (!in->Wait(std::chrono::milliseconds(50))) {
            continue;
          }
          char buffer[64];
          auto n = in->Read(buffer);
          if (!n || *n == 0) {
            break;
          }
          got.append(buffer, *n);
          seen = got.find("part2") != std::string::npos;
        }
      }
      ::_exit(seen ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Echoes(master) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(WholeLines(master), input == TypedInput::kLines);
    ASSERT_EQ(::write(master, "part1\npart2", 11), 11);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), input == TypedInput::kAsTyped ? 0 : 1);
    EXPECT_TRUE(Echoes(master));
    EXPECT_TRUE(WholeLines(master));
    ::close(master);
  }
}

}  // namespace
}  // namespace skerrymoor::platform
