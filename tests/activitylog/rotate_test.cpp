/*
 * Tests log rotation. RotateLogs is expected to compress every earlier .log file in the log folder
 * to .log.gz, leave today's day file and non-.log files alone, and trim the compressed day files
 * to thirty, oldest first. The fixture runs each case twice: once with a gzip program found on
 * PATH and once with PATH pointed at an empty folder, so the built-in compressor is used and a
 * notice is returned. Gunzip decodes the results to check their content. Two further tests cover a
 * missing log folder and GzipBytes on its own.
 */
#include <gmock/gmock.h>
#include <zlib.h>

#include "log_fixture.h"
#include "platform/paths.h"

namespace skerrymoor::activitylog {
namespace {

namespace fs = std::filesystem;

std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // A window-bits value of 15+16 makes zlib expect a gzip header and trailer, not a zlib or raw
  // stream.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // The output buffer is fixed at 65536 bytes and inflate runs once with Z_FINISH, so only data
  // that inflates to at most that size gives Z_STREAM_END. The 50004-byte case below fits.
  std::string out(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  // total_out trims the zero padding, so an empty payload comes back as "".
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Sorted, because directory_iterator gives no order and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Rotation with and without a gzip program on PATH must give the same files.
class RotateTest : public LogTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it drains the writer and points APPDATA at the temporary
    // folder that LogDir is built on.
    LogTest::SetUp();
    if (GetParam()) {
      if (!platform::FindExecutable("gzip")) {
        GTEST_SKIP() << "no gzip on PATH";
      }
    } else {
      // An existing but empty folder as the whole PATH means no gzip program can be found.
      emptyBin_ = temp_->Path() / "empty-bin";
      fs::create_directories(emptyBin_);
      path_.emplace("PATH", emptyBin_.string());
    }
    // Without this folder RotateLogs does nothing, as RotateWithoutLogFolderDoesNothing shows.
    ASSERT_TRUE(platform::CreateDirectories(LogDir(), platform::Access::kOwnerOnly));
  }
  void Put(const std::string& name, std::string_view text = "x\n") {
    ASSERT_TRUE(platform::WriteFile(LogDir() / name, text, platform::Access::kOwnerOnly));
  }

  fs::path emptyBin_;
  std::optional<platform::ScopedEnv> path_;
};

TEST_P(RotateTest, CompressesEarlierDaysAndKeepsToday) {
  std::string today = Today().filename().string();
  Put("2025-03-05.log", "fifth\n");
  Put("2025-03-06.log", "sixth\n");
  // notes.log has no date in its name but is still compressed. readme.txt is kept because it is
  // not a .log file.
  Put("notes.log", "notes\n");
  Put(today, "today\n");
  Put("readme.txt", "other\n");
  auto result = RotateLogs();
  EXPECT_EQ(result.gzipFound, GetParam());
  if (GetParam()) {
    EXPECT_EQ(result.notice, "");
  } else {
    EXPECT_EQ(result.notice, "gzip not found; using built-in compression for log rotation");
  }
  std::vector<std::string> want{"2025-03-05.log.gz", "2025-03-06.log.gz", "notes.log.gz",
                                "readme.txt", today};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(LogDir()), want);
  EXPECT_EQ(Gunzip(platform::ReadFile(LogDir() / "2025-03-05.log.gz").value_or("")), "fifth\n");
  EXPECT_EQ(Gunzip(platform::ReadFile(LogDir() / "notes.log.gz").value_or("")), "notes\n");
  EXPECT_EQ(platform::ReadFile(Today()).value_or(""), "today\n");
#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
  // Compressed files keep owner-only read and write access.
  EXPECT_EQ(fs::status(LogDir() / "2025-03-06.log.gz").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_P(RotateTest, TrimsToThirtyFilesOldestFirst) {
  // Zero-padded days make name order match date order, so the oldest file sorts first.
  for (int day = 1; day <= 31; ++day) {
    Put(fmt::format("2025-01-{:02}.log.gz", day));
  }
  RotateLogs();
  auto names = Names(LogDir());
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names.front(), "2025-01-02.log.gz");
  // A second rotation at exactly thirty files removes nothing.
  RotateLogs();
  EXPECT_EQ(Names(LogDir()).size(), 30u) << "exactly 30 stay";
}

TEST_P(RotateTest, LogAndGzOfOneDayCountTwice) {
  for (int day = 1; day <= 29; ++day) {
    Put(fmt::format("2025-01-{:02}.log.gz", day));
  }
  Put("2025-01-30.log.gz");
  // After compression, day 30 has a single .gz and day 31 gains one. That leaves 31 .gz files, and
  // trimming drops only day 01. The .txt file is not counted.
  Put("2025-01-30.log");  // compressing it overwrites the .gz (gzip -f)
  Put("2025-01-31.log");
  Put("zz-not-a-log.txt");
  RotateLogs();
  auto names = Names(LogDir());
  EXPECT_EQ(names.size(), 31u);  // 30 day files and the text file
  EXPECT_EQ(names.front(), "2025-01-02.log.gz");
}

INSTANTIATE_TEST_SUITE_P(GzipOnPath, RotateTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Program" : "BuiltIn";
                         });

TEST_F(LogTest, RotateWithoutLogFolderDoesNothing) {
  auto result = RotateLogs();
  EXPECT_EQ(result.notice, "");
  EXPECT_FALSE(fs::exists(LogDir()));
}

// Both inputs round-trip through Gunzip's 64 KiB buffer, the empty one included.
TEST(GzipTest, EmptyAndLargeInputsRoundTrip) {
  for (std::string data : {std::string(), std::string(50000, 'a') + "tail"}) {
    auto packed = internal::GzipBytes(data);
    ASSERT_TRUE(packed);
    EXPECT_EQ(Gunzip(*packed), data);
  }
}

}  // namespace
}  // namespace skerrymoor::activitylog
