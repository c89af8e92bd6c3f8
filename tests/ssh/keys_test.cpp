/*
 * Tests SSH key detection and generation against a temporary home folder. HOME and USERPROFILE
 * both point at that folder, so DetectUserKey and GenerateKey see only the keys the test plants.
 * Plant writes owner-only files into .ssh. Detection tries the kinds in the order ed25519, rsa,
 * ecdsa and takes the first kind whose private key and ".pub" file are both present and readable.
 * The public key text is returned with surrounding whitespace trimmed.
 */
#include "ssh/keys.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::ssh {
namespace {

namespace fs = std::filesystem;
using platform::Access;

class KeysTest : public ::testing::Test {
 protected:
  // Both variables are set so that the home lookup lands in the temporary folder whichever one the
  // platform reads.
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-ssh-test-");
    ASSERT_TRUE(dir);
    home_.emplace(std::move(*dir));
    homeEnv_.emplace("HOME", home_->Path().string());
    profileEnv_.emplace("USERPROFILE", home_->Path().string());
  }

  // Creates .ssh with default permissions when missing. Only the key file itself is owner-only.
  void Plant(const std::string& name, const std::string& content) {
    fs::create_directories(home_->Path() / ".ssh");
    ASSERT_TRUE(platform::WriteFile(home_->Path() / ".ssh" / name, content, Access::kOwnerOnly));
  }

  std::optional<platform::TempDir> home_;
  std::optional<platform::ScopedEnv> homeEnv_;
  std::optional<platform::ScopedEnv> profileEnv_;
};

// Round one: rsa has no private key, so ecdsa wins although it comes last in the order. Round two:
// ed25519 and rsa are both complete, and ed25519 wins as the first kind. Leading and trailing
// spaces and CRLF are trimmed from its public key.
TEST_F(KeysTest, FirstCompletePairWinsInKindOrder) {
  Plant("id_rsa.pub", "ssh-rsa AAAA rsa-only-public\n");  // no private key: passed over
  Plant("id_ecdsa", "private");
  Plant("id_ecdsa.pub", "ecdsa-sha2-nistp256 AAAA me@host\n");
  auto key = DetectUserKey();
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->KeyType, "ecdsa");
  EXPECT_EQ(key->PublicKey, "ecdsa-sha2-nistp256 AAAA me@host");
  // The public key path is always the private key path plus ".pub".
  EXPECT_EQ(key->PublicKeyPath, key->PrivateKeyPath + ".pub");

  Plant("id_ed25519", "private");
  Plant("id_ed25519.pub", "  ssh-ed25519 AAAA me@host \r\n");
  Plant("id_rsa", "private");
  key = DetectUserKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->KeyType, "ed25519");
  EXPECT_EQ(key->PublicKey, "ssh-ed25519 AAAA me@host");
}

// With nothing found, the error names the .ssh folder and lists the kinds in the order tried.
TEST_F(KeysTest, NoKeyNamesTheFolder) {
  auto key = DetectUserKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "no SSH key found in " + (home_->Path() / ".ssh").string() +
                                       " (tried ed25519, rsa, ecdsa)");
}

#ifndef _WIN32
// Removes every permission from the ed25519 public key. The expected result depends on whether
// this process can still read it: if it can, ed25519 wins; if not, detection falls through to the
// complete rsa pair.
TEST_F(KeysTest, UnreadablePublicKeyIsPassedOver) {
  Plant("id_ed25519", "private");
  Plant("id_ed25519.pub", "ssh-ed25519 AAAA");
  fs::permissions(home_->Path() / ".ssh" / "id_ed25519.pub", fs::perms::none);
  Plant("id_rsa", "private");
  Plant("id_rsa.pub", "ssh-rsa BBBB");
  // Whether this process can still read it: root reads any file.
  const bool readable = platform::ReadFile(home_->Path() / ".ssh" / "id_ed25519.pub").has_value();
  auto key = DetectUserKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->KeyType, readable ? "ed25519" : "rsa");
  EXPECT_EQ(key->PublicKey, readable ? "ssh-ed25519 AAAA" : "ssh-rsa BBBB");
}

// Needs a real ssh-keygen and is skipped without one. It checks that the new .ssh folder has no
// group or other bits, that the key carries the " skerrymoor" comment, and that detection
// afterwards finds the same key.
TEST_F(KeysTest, GeneratesEd25519InANewOwnerOnlyFolder) {
  if (!platform::FindExecutable("ssh-keygen")) {
    GTEST_SKIP() << "ssh-keygen not installed";
  }
  auto key = GenerateKey("ed25519");
  ASSERT_TRUE(key) << key.error().Message();
  fs::path dir = home_->Path() / ".ssh";
  EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  EXPECT_EQ(key->PrivateKeyPath, (dir / "id_ed25519").string());
  EXPECT_EQ(key->KeyType, "ed25519");
  // rfind with start position 0 works as a starts-with check.
  EXPECT_EQ(key->PublicKey.rfind("ssh-ed25519 ", 0), 0u);
  EXPECT_TRUE(key->PublicKey.ends_with(" skerrymoor"));
  EXPECT_TRUE(fs::exists(dir / "id_ed25519"));

  auto found = DetectUserKey();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->PublicKey, key->PublicKey);
}

TEST_F(KeysTest, MissingKeygenFails) {
  // PATH now holds only the empty home folder, so no ssh-keygen can be found and GenerateKey must
  // fail with the "ssh-keygen failed: " prefix.
  platform::ScopedEnv path("PATH", home_->Path().string());
  auto key = GenerateKey("ed25519");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message().rfind("ssh-keygen failed: ", 0), 0u) << key.error().Message();
}
#endif

}  // namespace
}  // namespace skerrymoor::ssh
