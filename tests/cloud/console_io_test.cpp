#include "cloud/console_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "platform/console_input.h"
#include "platform/process.h"

namespace skerrymoor::cloud {
namespace {

using ::testing::ElementsAreArray;

using namespace std::chrono_literals;

// ---------------------------------------------------------------- standard input

// What the console reader child printed, one entry per read.
std::vector<std::string> ChildReads(const std::vector<std::string>& reads, std::string input) {
  platform::ProcessOptions o;
  o.argv = {CONSOLE_READER_CHILD_PATH};
  o.argv.insert(o.argv.end(), reads.begin(), reads.end());
  o.stdinData = std::move(input);
  o.timeout = std::chrono::seconds(30);
  auto ran = platform::RunProcess(o);
  EXPECT_TRUE(ran) << ran.error().Message();
  if (!ran) {
    return {};
  }
  EXPECT_EQ(ran->exitCode, 0) << ran->err;
  std::vector<std::string> lines;
  for (std::string& line : common::Split(ran->out, "\n")) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();  // a Windows child's text mode
    }
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The program's own standard input (here a pipe that already holds all of
// the input, as a terminal holds a paste): standard input's buffer tells
// nothing about what else has arrived, and a paste broken over two lines went
// out as two answers.
TEST(ConsoleInputReaderTest, ReadsTheProgramsStandardInput) {
  struct Case {
    std::vector<std::string> reads;
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {{"paste", "line"},
       "http://127.0.0.1:5/oauth/call\nback?code=abc\n",
       {"[http://127.0.0.1:5/oauth/callback?code=abc\\n]", "<error: EOF>"}},
      // Answers read ahead with the first one are the next answers.
      {{"line", "line", "line"}, "y\nsecond\r\n", {"[y]", "[second]", "<error: EOF>"}},
      {{"line", "paste"}, "n\nhttp://x/", {"[n]", "[http://x/]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_THAT(ChildReads(c.reads, c.input), ElementsAreArray(c.want));
  }
}

// ---------------------------------------------------------------- a pipe fed by hand

// A console reader over a pipe that the test writes as a terminal would,
// with time between the pieces.
class PipeReaderTest : public ::testing::Test {
 protected:
  // Far above the pauses inside a paste here, far below those between answers.
  static constexpr std::chrono::milliseconds kQuiet = 300ms;

  void SetUp() override { Open(); }
  void TearDown() override { Close(); }
  void Open() {
    auto pipe = platform::OpenInputPipe();
    ASSERT_TRUE(pipe) << pipe.error().Message();
    writer = std::move(pipe->writer);
    reader = std::make_unique<ConsoleLineReader>(std::move(pipe->source),
                                                 /*inputOutlivesUs=*/false, kQuiet);
  }
  // The end of input first, so that a read still waiting ends and is joined.
  void Close() {
    if (writer) {
      writer->Close();
    }
    reader.reset();
    writer.reset();
  }
  void Write(std::string_view bytes) { ASSERT_TRUE(writer->Write(bytes)); }

  std::unique_ptr<platform::InputPipeWriter> writer;
  std::unique_ptr<ConsoleLineReader> reader;
};

TEST_F(PipeReaderTest, TheLinesOfOnePasteAreOneAnswer) {
  reader->Start(/*joinPaste=*/true);
  Write("http://127.0.0.1:5/oauth/call\n");
  std::this_thread::sleep_for(20ms);  // a terminal that hands the paste over in two pieces
  Write("back?code=abc\n");
  auto line = reader->Take(/*joinPaste=*/true);
  ASSERT_TRUE(line) << line.error().Message();
  EXPECT_EQ(*line, "http://127.0.0.1:5/oauth/callback?code=abc\n");
}

// A paste without a line break at its end: its last line ends with the Enter
// pressed after it, however much later.
TEST_F(PipeReaderTest, TheLastLineOfAPasteIsWaitedForToItsEnd) {
  reader->Start(/*joinPaste=*/true);
  Write("http://127.0.0.1:5/oauth/call\nback?code=abc");
  std::this_thread::sleep_for(kQuiet * 3);
  EXPECT_FALSE(reader->TryTake());
  Write("\n");
  auto line = reader->Take(/*joinPaste=*/true);
  ASSERT_TRUE(line) << line.error().Message();
  EXPECT_EQ(*line, "http://127.0.0.1:5/oauth/callback?code=abc\n");
}

TEST_F(PipeReaderTest, AnswersTypedApartStayApartAndNothingReadAheadIsLost) {
  reader->Start(/*joinPaste=*/true);
  Write("y\n");
  auto first = reader->Take(/*joinPaste=*/true);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, "y");
  Write("second\n");
  auto second = reader->Take(/*joinPaste=*/true);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(*second, "second");
  // One burst, read line by line: the rest of it waits for the next reads.
  Write("a\r\nb\n");
  for (const char* want : {"a", "b"}) {
    auto line = reader->Take(/*joinPaste=*/false);
    ASSERT_TRUE(line) << line.error().Message();
    EXPECT_EQ(*line, want);
  }
  writer->Close();
  auto end = reader->Take(/*joinPaste=*/false);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().Message(), "EOF");
}

// A terminal that hands over bytes as typed leaves its editing keys to the reader.
TEST_F(PipeReaderTest, EditingKeysAreApplied) {
  struct Case {
    std::string typed;
    std::string want;  // "" for the end of input
  } cases[] = {
      {"abx\x7f"
       "c\n",
       "abc"},
      {"ab\b\b\bxy\n", "xy"},  // no further back than the line's start
      {"caf\xc3\xa9\x7f"
       "e\n",
       "cafe"},  // a character of two bytes goes at once
      {"wrong\x15right\n", "right"},
      {"half\x04", "half"},
      {"\x04", ""},
  };
  for (const Case& c : cases) {
    for (bool joinPaste : {false, true}) {
      SCOPED_TRACE(c.typed + (joinPaste ? " (paste)" : " (line)"));
      Close();
      Open();
      Write(c.typed);
      writer->Close();
      auto line = reader->Take(joinPaste);
      if (c.want.empty()) {
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error().Message(), "EOF");
      } else {
        ASSERT_TRUE(line) << line.error().Message();
        EXPECT_EQ(*line, c.want);
      }
    }
  }
}

}  // namespace
}  // namespace skerrymoor::cloud
