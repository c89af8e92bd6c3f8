// The SSH key step of the console phase: the user's key is found (or the
// question answered) and registered with Hetzner and Vultr where they are
// available, each through its own command.
#include "app/console_phase.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cloud/fake_runner.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::app {
namespace {

namespace fs = std::filesystem;
using cloud::testing::FakeRunner;
using Args = FakeRunner::Args;

constexpr const char* kKey = "ssh-ed25519 AAAAC3Nza me@host";

class SettleSSHKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-settle-");
    ASSERT_TRUE(dir) << dir.error().Message();
    home_.emplace(std::move(*dir));
    homeEnv_.emplace("HOME", home_->Path().string());
    profileEnv_.emplace("USERPROFILE", home_->Path().string());
    // No ssh-keygen to be found: a "yes" cannot make a key behind the test's back.
    pathEnv_.emplace("PATH", home_->Path().string());
  }

  void PlantKey() {
    fs::create_directories(home_->Path() / ".ssh");
    ASSERT_TRUE(platform::WriteFile(home_->Path() / ".ssh" / "id_ed25519", "private",
                                    platform::Access::kOwnerOnly));
    ASSERT_TRUE(platform::WriteFile(home_->Path() / ".ssh" / "id_ed25519.pub",
                                    std::string(kKey) + "\n", platform::Access::kOwnerOnly));
  }

  // Hetzner and Vultr over fake tools (available or not); the other three as
  // they are, since handing them the key runs nothing.
  Adapters Make(bool hetznerUp, bool vultrUp) {
    hetzner_ = std::make_shared<FakeRunner>();
    vultr_ = std::make_shared<FakeRunner>();
    if (hetznerUp) {
      hetzner_->On({"context", "active"}, "default\n");
    } else {
      hetzner_->Fail({"context", "active"}, "exit status 1");
    }
    hetzner_->On({"ssh-key", "list", "-o", "json"}, "[]");
    hetzner_->OnPrefix({"ssh-key", "create"}, "{}");
    if (vultrUp) {
      vultr_->On({"account", "info"}, "{}");
    } else {
      vultr_->Fail({"account", "info"}, "exit status 1");
    }
    vultr_->On({"ssh-key", "list", "--output", "json"}, "{\"ssh_keys\": []}");
    vultr_->OnPrefix({"ssh-key", "create"}, "{\"ssh_key\": {\"id\": \"k-1\"}}");

    Adapters a;
    a.azure = cloud::NewAzureProvider(nullptr);
    a.gcp = cloud::NewGCPProvider(nullptr);
    a.aws = cloud::NewAWSProvider(nullptr);
    a.hetzner = std::make_unique<cloud::HetznerProvider>(
        nullptr, cloud::HetznerDeps{.runner = hetzner_, .toolInstalled = [] { return true; }});
    a.vultr = std::make_unique<cloud::VultrProvider>(
        nullptr, cloud::VultrDeps{.runner = vultr_, .toolInstalled = [] { return true; }});
    return a;
  }

  static std::vector<Args> Creates(const FakeRunner& runner) {
    std::vector<Args> out;
    for (const auto& call : runner.Calls()) {
      if (call.size() >= 2 && call[0] == "ssh-key" && call[1] == "create") {
        out.push_back(call);
      }
    }
    return out;
  }

  std::optional<platform::TempDir> home_;
  std::optional<platform::ScopedEnv> homeEnv_, profileEnv_, pathEnv_;
  std::shared_ptr<FakeRunner> hetzner_, vultr_;
};

TEST_F(SettleSSHKeyTest, FoundKeyIsRegisteredWithEachAvailableProviderWithoutAQuestion) {
  PlantKey();
  struct Case {
    bool hetznerUp, vultrUp;
  };
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << "hetzner " << c.hetznerUp << " vultr " << c.vultrUp);
    Adapters adapters = Make(c.hetznerUp, c.vultrUp);
    std::istringstream in;
    std::ostringstream out;
    SettleSSHKey(adapters, in, out);
    EXPECT_EQ(out.str(), "");
    const std::vector<Args> hetznerWanted = {
        {"ssh-key", "create", "--name", "skerrymoor", "--public-key", kKey}};
    const std::vector<Args> vultrWanted = {
        {"ssh-key", "create", "--name", "skerrymoor", "--key", kKey, "--output", "json"}};
    EXPECT_EQ(Creates(*hetzner_), c.hetznerUp ? hetznerWanted : std::vector<Args>{});
    EXPECT_EQ(Creates(*vultr_), c.vultrUp ? vultrWanted : std::vector<Args>{});
    EXPECT_EQ(adapters.hetzner->SSHKeyName(), c.hetznerUp ? "skerrymoor" : "");
    EXPECT_EQ(adapters.vultr->SSHKeyID(), c.vultrUp ? "k-1" : "");
  }
}

// Without a key the user is asked; anything but a word starting the answer
// with y (and end of input) declines, and nothing is registered. A "y" whose
// generation fails says so and registers nothing either.
TEST_F(SettleSSHKeyTest, WithoutAKeyTheQuestionDecides) {
  struct Case {
    std::string typed;
    std::string after;  // what follows the question in the output
  };
  const Case cases[] = {
      {"n\n", ""}, {"\n", ""}, {"", ""}, {"yes\n", ""}, {"Y\n", "failed"}, {"  y  \n", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Adapters adapters = Make(true, true);
    std::istringstream in(c.typed);
    std::ostringstream out;
    SettleSSHKey(adapters, in, out);
    const std::string question = "  Would you like to generate an SSH key? [Y/N]: ";
    const std::string text = out.str();
    ASSERT_NE(text.find("No SSH key found"), std::string::npos) << text;
    ASSERT_NE(text.find(question), std::string::npos) << text;
    const std::string after = text.substr(text.find(question) + question.size());
    if (c.after.empty()) {
      EXPECT_EQ(after, "");
    } else {
      EXPECT_NE(after.find("Failed to generate SSH key: "), std::string::npos) << after;
    }
    EXPECT_TRUE(Creates(*hetzner_).empty());
    EXPECT_TRUE(Creates(*vultr_).empty());
  }
}

}  // namespace
}  // namespace skerrymoor::app
