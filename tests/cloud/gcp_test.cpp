/*
 * Checks the Google Cloud provider against a fake harness. The pure string helpers are tested from
 * tables. The account, project, Compute API and zone tests script the fake runner's answer for
 * each exact argument list and feed stdin through the harness's input stream. They then inspect
 * the printed text, the recorded calls and the returned status. Every provider is built with
 * NewGCPProviderWith(nullptr, deps), so each gcloud command reaches only the fake runner or the
 * fake console. Several tests call ListBoxes first because it records the project that later
 * commands then carry as --project.
 */
#include "cloud/gcp.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/gcp_fakes.h"

namespace skerrymoor::cloud {
namespace {

using Args = std::vector<std::string>;
using ::testing::ElementsAre;
using testing::GCPHarness;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- pure helpers -------------------------------------------------------------

TEST(GCPHelpers, LastPathPart) {
  // Each case pairs an input with the last non-empty path segment. Trailing slashes are skipped,
  // so "a/b//" gives "b", and an input made only of slashes gives the empty string.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"us-east1-b", "us-east1-b"},
      {"https://www.googleapis.com/compute/v1/projects/p/zones/us-east1-b", "us-east1-b"},
      {"zones/europe-west1-c/", "europe-west1-c"},
      {"a/b//", "b"},
      {"///", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastPathPart(c.in), c.want) << c.in;
  }
}

// The last hyphen and everything after it are dropped, so "us-east1-b" becomes "us-east1". A
// hyphen at position 0 is not cut ("-a" stays), input without a hyphen comes back unchanged, and
// "region-" loses only its trailing hyphen.
TEST(GCPHelpers, ZoneToRegion) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"us-east1-b", "us-east1"},
      {"europe-west1-c", "europe-west1"},
      {"nohyphen", "nohyphen"},
      {"-a", "-a"},
      {"region-", "region"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoneToRegion(c.in), c.want) << c.in;
  }
}

// Failures come in two kinds. "0" and the empty string give "not positive". Any sign, space, other
// non-digit, or a value too large for long long gives "not a number". Leading zeros are accepted,
// so "007" parses as 7.
TEST(GCPHelpers, ParsePositiveInt) {
  struct Case {
    std::string in;
    std::optional<long long> want;
    std::string error;
  } cases[] = {
      {"7", 7, ""},
      {"60", 60, ""},
      {"007", 7, ""},
      {"0", std::nullopt, "not positive"},
      {"", std::nullopt, "not positive"},
      {"-3", std::nullopt, "not a number"},
      {"7a", std::nullopt, "not a number"},
      {" 7", std::nullopt, "not a number"},
      {"+7", std::nullopt, "not a number"},
      {"99999999999999999999999", std::nullopt, "not a number"},
  };
  for (const auto& c : cases) {
    auto got = parsePositiveInt(c.in);
    // ASSERT returns from the whole test, so a bad case ends the loop before *got or got.error()
    // is read on the wrong alternative.
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.error) << c.in;
    }
  }
}

// The expected results show that matching ignores case, that TERMINATED maps to stopped just as
// STOPPED does, and that every transitional or empty status yields unknown with power off.
TEST(GCPHelpers, StatusMapping) {
  struct Case {
    std::string status, state, power;
  } cases[] = {
      {"RUNNING", "running", "on"},     {"running", "running", "on"},
      {"STOPPED", "stopped", "off"},    {"TERMINATED", "stopped", "off"},
      {"terminated", "stopped", "off"}, {"PROVISIONING", "unknown", "off"},
      {"STAGING", "unknown", "off"},    {"", "unknown", "off"},
  };
  for (const auto& c : cases) {
    auto [state, power] = gcpStatus(c.status);
    EXPECT_EQ(state.str(), c.state) << c.status;
    EXPECT_EQ(power.str(), c.power) << c.status;
  }
}

// Family prefixes choose the image project, and the match is case-sensitive. "Debian-12" therefore
// falls through to the default ubuntu-os-cloud, like any family that matches no prefix.
TEST(GCPHelpers, ImageProject) {
  struct Case {
    std::string family, project;
  } cases[] = {
      {"debian-12", "debian-cloud"},     {"centos-stream-9", "centos-cloud"},
      {"rhel-9", "rhel-cloud"},          {"rocky-linux-9", "rocky-linux-cloud"},
      {"windows-2022", "windows-cloud"}, {"ubuntu-2204-lts", "ubuntu-os-cloud"},
      {"Debian-12", "ubuntu-os-cloud"},  {"something-else", "ubuntu-os-cloud"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gcpImageProject(c.family), c.project) << c.family;
  }
}

// ---- account and project ------------------------------------------------------

class GCPAccountTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order, so the harness must come before gcp, whose
  // initializer calls h.Deps().
  GCPHarness h;
  std::unique_ptr<GCPProvider> gcp = NewGCPProviderWith(nullptr, h.Deps());

  const Args kGetProject = {"config", "get-value", "project"};
  const Args kListProjects = {"projects", "list", "--format=json"};
};

// Blank output counts as signed out. A failed command also counts as signed out, even when it
// printed an account.
TEST_F(GCPAccountTest, IsAuthenticated) {
  const Args args = {"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"};
  h.runner->On(args, "  \n");
  EXPECT_FALSE(gcp->IsAuthenticated());
  h.runner->On(args, "me@example.com\n");
  EXPECT_TRUE(gcp->IsAuthenticated());
  h.runner->Fail(args, "exit status 1", "me@example.com");
  EXPECT_FALSE(gcp->IsAuthenticated());
  EXPECT_EQ(h.runner->CallCount(), 3u);  // never remembered
}

// The trailing newline is stripped from the value. A failing command passes the runner's message
// through unchanged as the error.
TEST_F(GCPAccountTest, GetCurrentProject) {
  h.runner->On(kGetProject, "my-project\n");
  EXPECT_EQ(*gcp->GetCurrentProject(), "my-project");
  h.runner->Fail(kGetProject, "exit status 2");
  auto got = gcp->GetCurrentProject();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "exit status 2");
}

// The login runs as a console child with the full gcloud argv, not through the runner. When no
// answer is queued, the child counts as a success.
TEST_F(GCPAccountTest, AuthenticateRunsTheDeviceLoginOnTheConsole) {
  ASSERT_TRUE(gcp->Authenticate());
  ASSERT_EQ(h.console.children.size(), 1u);
  EXPECT_EQ(h.console.children[0].argv, (Args{"gcloud", "auth", "login", "--no-launch-browser"}));
  EXPECT_EQ(h.console.children[0].streams, platform::Streams::kConsole);
  EXPECT_EQ(h.out.str(),
            "\n[*] Launching gcloud login (device code flow)...\n"
            "[*] Follow the instructions below to authenticate.\n"
            "[+] Login successful!\n");
  EXPECT_EQ(h.runner->CallCount(), 0u);

  // The queued exit code 1 is handed to the next console child, so the second login must fail with
  // that status in its message.
  h.console.childAnswers.push_back(platform::ProcessResult{.exitCode = 1});
  auto st = gcp->Authenticate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "gcloud login failed: exit status 1");
}

// Whitespace around the configured value is trimmed, and nothing is printed when the project is
// already set.
TEST_F(GCPAccountTest, ProjectFromTheToolsConfiguration) {
  h.runner->On(kGetProject, "  my-project \n");
  ASSERT_TRUE(gcp->EnsureProjectConfigured());
  EXPECT_EQ(gcp->ProjectID(), "my-project");
  EXPECT_EQ(h.out.str(), "");
  // Once set, nothing runs again.
  ASSERT_TRUE(gcp->EnsureProjectConfigured());
  EXPECT_EQ(h.runner->CallCount(), 1u);
}

// Builds list output with a text line before the JSON array, IDs proj-1..proj-n, and an empty name
// for project 2. For n = 2 this yields two objects: the first with the name "Project 1", the
// second with an empty name.
std::string ProjectList(int n) {
  std::string json = "Listed 0 items.\n[";
  for (int i = 1; i <= n; ++i) {
    json += fmt::format("{}{{\"projectId\":\"proj-{}\",\"name\":\"{}\"}}", i > 1 ? "," : "", i,
                        i == 2 ? "" : fmt::format("Project {}", i));
  }
  return json + "]";
}

// The project prompt with scripted answers: what is printed, what is chosen.
TEST_F(GCPAccountTest, ProjectPromptChoices) {
  // configValue covers "(unset)", "(unset)\n", "unset" and "", and every case reaches the prompt.
  // Numbers index the full list, not just the lines shown: with 70 projects, 60 picks proj-60,
  // while 71 is past the end and is taken as the literal ID "71". Unparsable list output also
  // turns "1" into an ID. Only the first word of an answer counts, and an answer starting with
  // "--" is refused.
  struct Case {
    std::string name;
    std::string configValue;
    std::optional<std::string> projectList;  // nullopt: the list fails
    std::string answer;
    std::optional<std::string> chosen;  // nullopt: no set command
    std::string error;
  } cases[] = {
      {"number within the shown 50", "(unset)", ProjectList(70), "3\n", "proj-3", ""},
      {"number past the shown 50", "(unset)\n", ProjectList(70), "60\n", "proj-60", ""},
      {"number past the list is an ID", "", ProjectList(70), "71\n", "71", ""},
      {"first word only", "unset", ProjectList(2), "  other-proj  trailing words\n", "other-proj",
       ""},
      {"blank skips", "(unset)", ProjectList(3), "\n", std::nullopt, "gcp project not set"},
      {"end of input skips", "(unset)", ProjectList(3), "", std::nullopt, "gcp project not set"},
      {"failed list, typed ID", "(unset)", std::nullopt, "typed-id\n", "typed-id", ""},
      {"list that is not JSON", "(unset)", std::string("<html>oops</html>"), "1\n", "1", ""},
      {"shell characters stay one argument", "(unset)", std::nullopt, "p;rm$(x)`y`|z\n",
       "p;rm$(x)`y`|z", ""},
      {"option-like answer refused", "(unset)", std::nullopt, "--impersonate-service-account=x\n",
       std::nullopt, "invalid gcp project id: --impersonate-service-account=x"},
  };
  // A fresh harness per case keeps call histories and the stored project from carrying over, and
  // SCOPED_TRACE labels any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GCPHarness local;
    auto p = NewGCPProviderWith(nullptr, local.Deps());
    local.runner->On(kGetProject, c.configValue);
    if (c.projectList) {
      local.runner->On(kListProjects, *c.projectList);
    } else {
      local.runner->Fail(kListProjects, "exit status 1");
    }
    // The set command is scripted only when a choice is expected. The error branch below checks
    // that the last call was not a config command, so no set ran.
    if (c.chosen) {
      local.runner->On({"config", "set", "project", *c.chosen}, "");
    }
    local.in.str(c.answer);
    auto st = p->EnsureProjectConfigured();
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(p->ProjectID(), *c.chosen);
      // The set must be the final call, so the choice is saved to gcloud's configuration after it
      // is made.
      EXPECT_EQ(local.runner->Calls().back(), (Args{"config", "set", "project", *c.chosen}));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
      EXPECT_EQ(p->ProjectID(), "");
      EXPECT_NE(local.runner->Calls().back()[0], "config");
    }
  }
}

// Only 50 of the 70 projects get numbered lines. Numbers are right-aligned to two characters ("
// 1)" versus "50)"), and an entry with an empty name shows the bare ID.
TEST_F(GCPAccountTest, ProjectPromptShowsFiftyNumberedLines) {
  h.runner->On(kGetProject, "(unset)");
  h.runner->On(kListProjects, ProjectList(70));
  h.runner->On({"config", "set", "project", "proj-60"}, "");
  h.in.str("60\n");
  ASSERT_TRUE(gcp->EnsureProjectConfigured());
  const std::string shown = h.out.str();
  EXPECT_THAT(shown, HasSubstr("\n[!] GCP project is not configured for gcloud\n"
                               "[*] Select a project:\n"
                               " 1) proj-1 (Project 1)\n"
                               " 2) proj-2\n"
                               " 3) proj-3 (Project 3)\n"));
  EXPECT_THAT(shown, HasSubstr("50) proj-50 (Project 50)\n"
                               "\nEnter number (1..50) or type a project ID; blank to skip GCP:\n"
                               "Project: "));
  EXPECT_THAT(shown, Not(HasSubstr("51)")));
  EXPECT_EQ(gcp->ProjectID(), "proj-60");
}

// An empty array switches to the plain ID prompt with no numbered list, and a blank answer then
// fails with "gcp project not set".
TEST_F(GCPAccountTest, ProjectPromptWithoutAList) {
  h.runner->On(kGetProject, "(unset)");
  h.runner->On(kListProjects, "[]");
  h.in.str("\n");
  auto st = gcp->EnsureProjectConfigured();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "gcp project not set");
  EXPECT_EQ(h.out.str(),
            "\n[!] GCP project is not configured for gcloud\n"
            "[*] Enter a default project ID to use (or leave blank to skip GCP):\n"
            "Project: ");
}

// Even when reading the config and listing projects both fail, the typed ID is still tried. A
// failed set wraps the runner error, keeps its kExitStatus kind, and leaves the project empty.
TEST_F(GCPAccountTest, ProjectSetFailure) {
  h.runner->Fail(kGetProject, "exit status 1");
  h.runner->Fail(kListProjects, "exit status 1");
  h.runner->Fail({"config", "set", "project", "p1"}, "exit status 1");
  h.in.str("p1\n");
  auto st = gcp->EnsureProjectConfigured();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to set gcp project: exit status 1");
  EXPECT_TRUE(st.error().Is(common::kExitStatus));
  EXPECT_EQ(gcp->ProjectID(), "");
}

// ---- Compute Engine API -------------------------------------------------------

class GCPComputeTest : public ::testing::Test {
 protected:
  // Listing instances for "proj" records that project, which is why kCheck and kEnable end with
  // --project proj.
  void SetUp() override {
    h.runner->On({"compute", "instances", "list", "--format=json", "--project", "proj"}, "[]");
    ASSERT_TRUE(gcp->ListBoxes("proj"));  // sets the project
  }
  GCPHarness h;
  std::unique_ptr<GCPProvider> gcp = NewGCPProviderWith(nullptr, h.Deps());
  const Args kCheck = {"services",
                       "list",
                       "--enabled",
                       "--filter",
                       "config.name:compute.googleapis.com",
                       "--format=value(config.name)",
                       "--quiet",
                       "--project",
                       "proj"};
  const Args kEnable = {"services", "enable",    "compute.googleapis.com",
                        "--quiet",  "--project", "proj"};
};

// When the check prints the service name, the API counts as enabled and no prompt is shown.
TEST_F(GCPComputeTest, AlreadyEnabled) {
  h.runner->On(kCheck, "compute.googleapis.com\n");
  ASSERT_TRUE(gcp->EnsureComputeEnabled());
  EXPECT_EQ(h.out.str(), "");
}

// Only a one-character "y" or "Y" runs the enable command; "yes", "n" and end of input all give
// "compute api not enabled". The check is scripted to fail, so every case prints the prompt.
TEST_F(GCPComputeTest, PromptAnswers) {
  struct Case {
    std::string answer;
    bool enableRuns;
    bool enableFails;
    std::string error;
  } cases[] = {
      {"y\n", true, false, ""},
      {"Y\n", true, false, ""},
      {"y\n", true, true, "failed to enable compute api: exit status 1"},
      {"yes\n", false, false, "compute api not enabled"},
      {"n\n", false, false, "compute api not enabled"},
      {"", false, false, "compute api not enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    GCPHarness local;
    auto p = NewGCPProviderWith(nullptr, local.Deps());
    // OnPrefix answers any instances list call, whatever flags follow.
    local.runner->OnPrefix({"compute", "instances", "list"}, "[]");
    ASSERT_TRUE(p->ListBoxes("proj"));
    local.runner->Fail(kCheck, "exit status 1");
    if (c.enableFails) {
      local.runner->Fail(kEnable, "exit status 1");
    } else {
      local.runner->On(kEnable, "");
    }
    local.in.str(c.answer);
    auto st = p->EnsureComputeEnabled();
    EXPECT_EQ(local.out.str(),
              "\n[!] Compute Engine API is not enabled (or not accessible) for project: proj\n"
              "Enable compute.googleapis.com now? (y/n)\n");
    // Comparing the last call with kEnable shows whether the enable command ran at all.
    EXPECT_EQ(local.runner->Calls().back() == kEnable, c.enableRuns);
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
}

// With no recorded project, the call fails before any command is run.
TEST(GCPCompute, NeedsAProject) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  auto st = gcp->EnsureComputeEnabled();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "gcp project not set");
  EXPECT_EQ(h.runner->CallCount(), 0u);
}

// ---- zones --------------------------------------------------------------------

TEST(GCPZones, FirstListedZoneIsRememberedPerRegion) {
  // The region is lowercased before the lookup and the cache. "US-East1" therefore asks for
  // region:(us-east1), the first printed zone is kept, and the second call is served without the
  // runner. Without a project, the command carries no --project flag.
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On({"compute", "zones", "list", "--filter", "region:(us-east1)", "--format=value(name)",
                "--quiet"},
               "us-east1-b\nus-east1-c\nus-east1-d\n");
  EXPECT_EQ(*gcp->zoneForRegion("US-East1"), "us-east1-b");
  EXPECT_EQ(*gcp->zoneForRegion("us-east1"), "us-east1-b");
  EXPECT_EQ(h.runner->CallCount(), 1u);
}

// Once p1 is recorded, the zones command ends with --project p1. Output holding only blanks counts
// as "no zones found", and a failed command is wrapped with the region name.
TEST(GCPZones, WithProjectAndFailures) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->OnPrefix({"compute", "instances", "list"}, "[]");
  ASSERT_TRUE(gcp->ListBoxes("p1"));
  h.runner->On({"compute", "zones", "list", "--filter", "region:(empty1)", "--format=value(name)",
                "--quiet", "--project", "p1"},
               "\n  \n");
  h.runner->Fail({"compute", "zones", "list", "--filter", "region:(bad1)", "--format=value(name)",
                  "--quiet", "--project", "p1"},
                 "exit status 1");
  auto empty = gcp->zoneForRegion("empty1");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no zones found for region empty1");
  auto bad = gcp->zoneForRegion("bad1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "failed to list zones for bad1: exit status 1");
  EXPECT_TRUE(bad.error().Is(common::kExitStatus));
  // Failures are not remembered.
  (void)gcp->zoneForRegion("empty1");
  // Four calls: the instance list, empty1, bad1, and empty1 again, because neither failure was
  // cached.
  EXPECT_EQ(h.runner->CallCount(), 4u);
}

// ---- concurrency --------------------------------------------------------------

TEST(GCPConcurrency, ZonesAndProjectFromManyThreads) {
  // Eight threads each look up zones 20 times across regions r0..r4. At i = 0, 7 and 14 they also
  // list boxes, with p1 on odd threads and "" on even ones. The final check only holds if an empty
  // project argument leaves a recorded one in place.
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->OnPrefix({"compute", "zones", "list"}, [](const Args& args) {
    // args[4] is the filter. substr(8, size - 9) removes the 8-character "region:(" prefix and the
    // closing parenthesis, so "region:(r3)" (size 11) gives substr(8, 2) = "r3".
    std::string region = args[4].substr(8, args[4].size() - 9);  // "region:(x)"
    return CommandResult{region + "-c\n", {}};
  });
  h.runner->OnPrefix({"compute", "instances", "list"}, "[]");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string region = fmt::format("r{}", (t + i) % 5);
        auto zone = gcp->zoneForRegion(region);
        // Each zone must match its own region, so an answer cached for one region never shows up
        // for another under concurrent calls.
        EXPECT_TRUE(zone && *zone == region + "-c");
        if (i % 7 == 0) {
          EXPECT_TRUE(gcp->ListBoxes(t % 2 ? "p1" : ""));
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(gcp->ProjectID(), "p1");
}

}  // namespace
}  // namespace skerrymoor::cloud
