#include "cloud/gcp.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/gcp_fakes.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

using Args = std::vector<std::string>;
using ::testing::ElementsAre;
using testing::GCPHarness;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- pure helpers -------------------------------------------------------------

TEST(GCPHelpers, LastPathPart) {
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
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.error) << c.in;
    }
  }
}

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
  GCPHarness h;
  std::unique_ptr<GCPProvider> gcp = NewGCPProviderWith(nullptr, h.Deps());

  const Args kGetProject = {"config", "get-value", "project"};
  const Args kListProjects = {"projects", "list", "--format=json"};
};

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

TEST_F(GCPAccountTest, GetCurrentProject) {
  h.runner->On(kGetProject, "my-project\n");
  EXPECT_EQ(*gcp->GetCurrentProject(), "my-project");
  h.runner->Fail(kGetProject, "exit status 2");
  auto got = gcp->GetCurrentProject();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "exit status 2");
}

TEST_F(GCPAccountTest, AuthenticateRunsTheDeviceLoginOnTheConsole) {
  ASSERT_TRUE(gcp->Authenticate());
  EXPECT_THAT(h.consoleCalls, ElementsAre(Args{"auth", "login", "--no-browser"}));
  EXPECT_EQ(h.out.str(),
            "\n[*] Launching gcloud login (device code flow)...\n"
            "[*] Follow the instructions below to authenticate.\n"
            "[+] Login successful!\n");
  EXPECT_EQ(h.runner->CallCount(), 0u);

  h.consoleResult = common::Fail("exit status 1");
  auto st = gcp->Authenticate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "gcloud login failed: exit status 1");
}

TEST_F(GCPAccountTest, ProjectFromTheToolsConfiguration) {
  h.runner->On(kGetProject, "  my-project \n");
  ASSERT_TRUE(gcp->EnsureProjectConfigured());
  EXPECT_EQ(gcp->ProjectID(), "my-project");
  EXPECT_EQ(h.out.str(), "");
  // Once set, nothing runs again.
  ASSERT_TRUE(gcp->EnsureProjectConfigured());
  EXPECT_EQ(h.runner->CallCount(), 1u);
}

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
    if (c.chosen) {
      local.runner->On({"config", "set", "project", *c.chosen}, "");
    }
    local.in.str(c.answer);
    auto st = p->EnsureProjectConfigured();
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(p->ProjectID(), *c.chosen);
      EXPECT_EQ(local.runner->Calls().back(), (Args{"config", "set", "project", *c.chosen}));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
      EXPECT_EQ(p->ProjectID(), "");
      EXPECT_NE(local.runner->Calls().back()[0], "config");
    }
  }
}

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

TEST_F(GCPComputeTest, AlreadyEnabled) {
  h.runner->On(kCheck, "compute.googleapis.com\n");
  ASSERT_TRUE(gcp->EnsureComputeEnabled());
  EXPECT_EQ(h.out.str(), "");
}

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
    EXPECT_EQ(local.runner->Calls().back() == kEnable, c.enableRuns);
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
}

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
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On({"compute", "zones", "list", "--filter", "region:(us-east1)", "--format=value(name)",
                "--quiet"},
               "us-east1-b\nus-east1-c\nus-east1-d\n");
  EXPECT_EQ(*gcp->zoneForRegion("US-East1"), "us-east1-b");
  EXPECT_EQ(*gcp->zoneForRegion("us-east1"), "us-east1-b");
  EXPECT_EQ(h.runner->CallCount(), 1u);
}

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
  EXPECT_EQ(h.runner->CallCount(), 4u);
}

// ---- boxes --------------------------------------------------------------------

constexpr const char* kInstances = R"([
 {"id": "123", "name": "web",
  "zone": "https://www.googleapis.com/compute/v1/projects/p/zones/us-east1-b",
  "status": "RUNNING",
  "machineType": "https://www.googleapis.com/compute/v1/projects/p/zones/us-east1-b/machineTypes/e2-medium",
  "networkInterfaces": [{"accessConfigs": [{"natIP": "34.1.2.3"}]}]},
 {"id": "124", "name": "db", "zone": "europe-west1-c", "status": "terminated",
  "machineType": "n1-standard-1", "networkInterfaces": [{}]},
 {"id": "125", "name": "new", "zone": "zones/asia-east1-a/", "status": "PROVISIONING",
  "networkInterfaces": [{"accessConfigs": []}]},
 {"id": 126, "name": "odd", "status": "STOPPED", "networkInterfaces": []},
 {"id": "127", "name": null, "status": null, "zone": null, "machineType": 5,
  "networkInterfaces": null}
])";

TEST(GCPBoxes, ListBoxesMapsEveryField) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On({"compute", "instances", "list", "--format=json"}, kInstances);
  auto boxes = gcp->ListBoxes("");
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 5u);

  const auto& web = (*boxes)[0];
  EXPECT_EQ(web.ID, "123");
  EXPECT_EQ(web.Name, "web");
  EXPECT_EQ(web.ResourceGroup, "us-east1-b");
  EXPECT_EQ(web.Cloud, "gcp");
  EXPECT_EQ(web.Region,
            (models::Region{"us-east1", "gcp", "us-east1", "City of us-east1", 1.5, 2.5}));
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.PublicIP, "34.1.2.3");
  EXPECT_EQ(web.SSHUser, "alice");
  EXPECT_EQ(web.VMSize, "e2-medium");
  EXPECT_EQ(web.CostPerMonth, 0);  // no store
  EXPECT_EQ(web.VCPU, 0);

  const auto& db = (*boxes)[1];
  EXPECT_EQ(db.ResourceGroup, "europe-west1-c");
  EXPECT_EQ(db.Region.ID, "europe-west1");
  EXPECT_EQ(db.State, "stopped");
  EXPECT_EQ(db.PowerState, "off");
  EXPECT_EQ(db.PublicIP, "");
  EXPECT_EQ(db.VMSize, "n1-standard-1");

  const auto& fresh = (*boxes)[2];
  EXPECT_EQ(fresh.ResourceGroup, "asia-east1-a");
  EXPECT_EQ(fresh.State, "unknown");
  EXPECT_EQ(fresh.PowerState, "off");
  EXPECT_EQ(fresh.PublicIP, "");
  EXPECT_EQ(fresh.VMSize, "");

  const auto& odd = (*boxes)[3];
  EXPECT_EQ(odd.ID, "");  // a number where text is expected reads as empty
  EXPECT_EQ(odd.ResourceGroup, "");
  EXPECT_EQ(odd.State, "stopped");

  const auto& nulls = (*boxes)[4];
  EXPECT_EQ(nulls.ID, "127");
  EXPECT_EQ(nulls.Name, "");
  EXPECT_EQ(nulls.State, "unknown");
  EXPECT_EQ(nulls.PowerState, "off");
  EXPECT_EQ(nulls.VMSize, "");
  EXPECT_EQ(nulls.PublicIP, "");
}

TEST(GCPBoxes, ListBoxesToleratesANoticeBeforeTheArray) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On({"compute", "instances", "list", "--format=json"},
               "Updates are available.\n[{\"id\":\"1\",\"name\":\"a\",\"status\":\"RUNNING\"}]");
  auto boxes = gcp->ListBoxes("");
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 1u);
  EXPECT_EQ((*boxes)[0].Name, "a");
}

TEST(GCPBoxes, ListBoxesUsesAndKeepsTheProjectArgument) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On({"compute", "instances", "list", "--format=json", "--project", "p 1;x"}, "null");
  auto boxes = gcp->ListBoxes("p 1;x");
  ASSERT_TRUE(boxes);
  EXPECT_TRUE(boxes->empty());
  EXPECT_EQ(gcp->ProjectID(), "p 1;x");
  ASSERT_TRUE(gcp->ListBoxes(""));  // an empty argument keeps the project
  EXPECT_EQ(h.runner->Calls().back().back(), "p 1;x");
}

TEST(GCPBoxes, ListBoxesFailures) {
  struct Case {
    std::string name;
    bool fails;
    std::string output;
    std::string error;
  } cases[] = {
      {"tool fails", true, "", "failed to list instances: exit status 1"},
      {"truncated JSON", false, "[{\"id\":\"1\"", "failed to parse instances: "},
      {"object instead of list", false, "{\"id\":\"1\"}", "failed to parse instances: "},
      {"HTML page", false, "<html><body>503</body></html>", "failed to parse instances: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GCPHarness h;
    auto gcp = NewGCPProviderWith(nullptr, h.Deps());
    const Args args = {"compute", "instances", "list", "--format=json"};
    if (c.fails) {
      h.runner->Fail(args, "exit status 1", "[]");
    } else {
      h.runner->On(args, c.output);
    }
    auto boxes = gcp->ListBoxes("");
    ASSERT_FALSE(boxes);
    EXPECT_THAT(boxes.error().Message(), ::testing::StartsWith(c.error));
  }
}

TEST(GCPBoxes, LoginUserFromTheEnvironment) {
  struct Case {
    std::optional<std::string> user;
    std::string want;
  } cases[] = {{"bob", "bob"}, {"", "skerrymoor"}, {std::nullopt, "skerrymoor"}};
  for (const auto& c : cases) {
    platform::ScopedEnv env("USER", c.user);
    GCPHarness h;
    auto gcp = NewGCPProviderWith(nullptr, h.Deps(/*injectUser=*/false));
    gcp->SetSSHKey("ssh-ed25519 AAAAkey me@host");
    h.runner->On({"compute", "instances", "list", "--format=json"},
                 R"([{"id":"1","name":"a","zone":"us-east1-b"}])");
    auto boxes = gcp->ListBoxes("");
    ASSERT_TRUE(boxes);
    EXPECT_EQ((*boxes)[0].SSHUser, c.want);

    h.runner->OnPrefix({"compute", "zones", "list"}, "us-east1-b\n");
    h.runner->OnPrefix({"compute", "images", "describe-from-family"}, "img\n");
    h.runner->OnPrefix({"compute", "instances", "create"}, "");
    ASSERT_TRUE(gcp->CreateBox("a", "", "us-east1", "e2-small", "debian-12", "", {}));
    EXPECT_EQ(h.runner->Calls().back().back(),
              fmt::format("ssh-keys={}:ssh-ed25519 AAAAkey me@host", c.want));
  }
}

class GCPCreateTest : public ::testing::Test {
 protected:
  void Answer(const std::string& project = "") {
    Args zones = {
        "compute", "zones", "list", "--filter", "region:(us-east1)", "--format=value(name)",
        "--quiet"};
    if (!project.empty()) {
      zones.insert(zones.end(), {"--project", project});
    }
    h.runner->On(zones, "us-east1-b\nus-east1-c\n");
    h.runner->OnPrefix({"compute", "images", "describe-from-family"}, "resolved-image\n");
    h.runner->OnPrefix({"compute", "instances", "create"}, "");
    h.runner->OnPrefix({"compute", "firewall-rules", "create"}, "");
  }
  std::vector<Args> CallsStartingWith(const Args& prefix) {
    std::vector<Args> out;
    for (const auto& call : h.runner->Calls()) {
      if (call.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), call.begin())) {
        out.push_back(call);
      }
    }
    return out;
  }
  GCPHarness h;
  std::unique_ptr<GCPProvider> gcp = NewGCPProviderWith(nullptr, h.Deps());
};

TEST_F(GCPCreateTest, FullCommandWithPortsScriptKeyAndProject) {
  h.runner->OnPrefix({"compute", "instances", "list"}, "[]");
  ASSERT_TRUE(gcp->ListBoxes("proj"));
  gcp->SetSSHKey("ssh-ed25519 AAAAC3Nza me@host\n");
  Answer("proj");
  std::string scriptSeen;
  std::filesystem::path scriptPath;
  h.runner->OnPrefix({"compute", "instances", "create"}, [&](const Args& args) {
    for (const auto& a : args) {
      if (a.starts_with("startup-script=")) {
        scriptPath = a.substr(std::string("startup-script=").size());
        scriptSeen = *platform::ReadFile(scriptPath);
      }
    }
    return CommandResult{"", {}};
  });

  const std::string script = "#!/bin/bash\necho 'hi' > /tmp/x\n";
  ASSERT_TRUE(
      gcp->CreateBox("web", "rg-web", "us-east1", "e2-medium", "debian-12", script, {22, 80}));

  EXPECT_EQ(CallsStartingWith({"compute", "images", "describe-from-family"}),
            (std::vector<Args>{{"compute", "images", "describe-from-family", "debian-12",
                                "--project", "debian-cloud", "--format=value(name)"}}));
  auto creates = CallsStartingWith({"compute", "instances", "create"});
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0], (Args{"compute",
                              "instances",
                              "create",
                              "web",
                              "--zone",
                              "us-east1-b",
                              "--machine-type",
                              "e2-medium",
                              "--image-family",
                              "debian-12",
                              "--image-project",
                              "debian-cloud",
                              "--tags",
                              "skerrymoor-web",
                              "--metadata-from-file",
                              "startup-script=" + scriptPath.string(),
                              "--metadata",
                              "ssh-keys=alice:ssh-ed25519 AAAAC3Nza me@host",
                              "--project",
                              "proj"}));
  EXPECT_EQ(scriptSeen, script);
  EXPECT_THAT(scriptPath.filename().string(), ::testing::StartsWith("skerrymoor-init-"));
  EXPECT_EQ(scriptPath.extension(), ".sh");
  EXPECT_FALSE(std::filesystem::exists(scriptPath));  // removed on return

  std::vector<Args> rules;
  for (int port : {22, 80}) {
    rules.push_back({"compute", "firewall-rules", "create",
                     fmt::format("skerrymoor-web-port-{}", port), "--direction", "INGRESS",
                     "--action", "ALLOW", "--rules", fmt::format("tcp:{}", port), "--source-ranges",
                     "0.0.0.0/0", "--target-tags", "skerrymoor-web", "--description",
                     fmt::format("SKERRYMOOR: Allow port {} for web", port), "--project", "proj"});
  }
  EXPECT_EQ(CallsStartingWith({"compute", "firewall-rules"}), rules);
  EXPECT_TRUE(h.log.Contains(
      "CreateBox name=web zone=us-east1-b type=e2-medium image=debian-12 hasScript=true "
      "ports=[22 80]"));
  EXPECT_TRUE(h.log.Contains("Creating firewall rules for ports: [22 80]"));
  EXPECT_FALSE(h.log.Contains("echo 'hi'"));  // the script itself is never logged
}

TEST_F(GCPCreateTest, NoPortsNoScriptNoKeyNoProject) {
  Answer();
  ASSERT_TRUE(gcp->CreateBox("db", "", "US-East1", "n2-standard-2", "ubuntu-2204-lts", "", {}));
  EXPECT_EQ(CallsStartingWith({"compute", "instances", "create"}),
            (std::vector<Args>{{"compute", "instances", "create", "db", "--zone", "us-east1-b",
                                "--machine-type", "n2-standard-2", "--image-family",
                                "ubuntu-2204-lts", "--image-project", "ubuntu-os-cloud"}}));
  EXPECT_TRUE(CallsStartingWith({"compute", "firewall-rules"}).empty());
}

TEST_F(GCPCreateTest, ZoneFallsBackToDashAOnlyWhenTheLookupFails) {
  h.runner->FailPrefix({"compute", "zones", "list"}, "exit status 1");
  h.runner->OnPrefix({"compute", "images", "describe-from-family"}, "img\n");
  h.runner->OnPrefix({"compute", "instances", "create"}, "");
  ASSERT_TRUE(gcp->CreateBox("db", "", "europe-west1", "e2-small", "debian-12", "", {}));
  auto creates = CallsStartingWith({"compute", "instances", "create"});
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0][5], "europe-west1-a");
}

TEST_F(GCPCreateTest, ArchitectureMismatchCreatesNothing) {
  Answer();
  struct Case {
    std::string type, image, error;
  } cases[] = {
      {"t2a-standard-1", "debian-12",
       "architecture mismatch: ARM instance type 't2a-standard-1' requires ARM image (got "
       "'debian-12')"},
      {"c4a-standard-4", "ubuntu-2204-lts",
       "architecture mismatch: ARM instance type 'c4a-standard-4' requires ARM image (got "
       "'ubuntu-2204-lts')"},
      {"e2-small", "debian-12-arm64",
       "architecture mismatch: x86 instance type 'e2-small' requires x86 image (got "
       "'debian-12-arm64')"},
      {"n2-standard-2", "Ubuntu (ARM)",
       "architecture mismatch: x86 instance type 'n2-standard-2' requires x86 image (got "
       "'Ubuntu (ARM)')"},
  };
  for (const auto& c : cases) {
    auto st = gcp->CreateBox("x", "", "us-east1", c.type, c.image, "", {22});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.error);
  }
  EXPECT_TRUE(CallsStartingWith({"compute", "instances", "create"}).empty());
  EXPECT_TRUE(CallsStartingWith({"compute", "images"}).empty());
  // An Arm type with an Arm image is fine.
  ASSERT_TRUE(
      gcp->CreateBox("arm", "", "us-east1", "t2a-standard-1", "ubuntu-2204-lts-arm64", "", {}));
}

TEST_F(GCPCreateTest, FailuresAndWarnings) {
  Answer();
  h.runner->Fail({"compute", "images", "describe-from-family", "nope-1", "--project",
                  "ubuntu-os-cloud", "--format=value(name)"},
                 "exit status 1");
  auto st = gcp->CreateBox("x", "", "us-east1", "e2-small", "nope-1", "echo", {22});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "image validation failed: image family 'nope-1' not found (checked in "
            "ubuntu-os-cloud project)");
  EXPECT_TRUE(h.log.Contains("Image validation failed: image family 'nope-1' not found"));
  EXPECT_TRUE(CallsStartingWith({"compute", "instances", "create"}).empty());

  h.runner->FailPrefix({"compute", "instances", "create"}, "exit status 1");
  st = gcp->CreateBox("x", "", "us-east1", "e2-small", "debian-12", "", {22});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to create instance: exit status 1");
  EXPECT_TRUE(CallsStartingWith({"compute", "firewall-rules"}).empty());

  h.runner->OnPrefix({"compute", "instances", "create"}, "");
  h.runner->FailPrefix({"compute", "firewall-rules", "create", "skerrymoor-x-port-22"},
                       "exit status 1");
  ASSERT_TRUE(gcp->CreateBox("x", "", "us-east1", "e2-small", "debian-12", "", {22, 443}));
  EXPECT_EQ(CallsStartingWith({"compute", "firewall-rules"}).size(), 2u);
  EXPECT_TRUE(h.log.Contains("Warning: failed to create firewall rule for port 22: exit status 1"));
}

TEST_F(GCPCreateTest, OptionLikeNamesAreRefused) {
  Answer();
  auto st = gcp->CreateBox("--metadata=evil", "", "us-east1", "e2-small", "debian-12", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(h.runner->CallCount(), 0u);
}

TEST_F(GCPCreateTest, KeyCommentWithACommaIsDropped) {
  Answer();
  gcp->SetSSHKey("ssh-ed25519 AAAAkey me,startup-script=evil");
  ASSERT_TRUE(gcp->CreateBox("k", "", "us-east1", "e2-small", "debian-12", "", {}));
  auto creates = CallsStartingWith({"compute", "instances", "create"});
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].back(), "ssh-keys=alice:ssh-ed25519 AAAAkey");
}

TEST(GCPPower, DeleteStartStop) {
  using Op = common::Status (GCPProvider::*)(std::string_view, std::string_view);
  struct Case {
    std::string name;
    Op op;
    Args args;
    std::string error;
  } cases[] = {
      {"delete",
       &GCPProvider::DeleteBox,
       {"compute", "instances", "delete", "web", "--zone", "us-east1-b", "--quiet"},
       "failed to delete instance: exit status 1"},
      {"start",
       &GCPProvider::PowerOn,
       {"compute", "instances", "start", "web", "--zone", "us-east1-b"},
       "failed to start instance: exit status 1"},
      {"stop",
       &GCPProvider::PowerOff,
       {"compute", "instances", "stop", "web", "--zone", "us-east1-b"},
       "failed to stop instance: exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GCPHarness h;
    auto gcp = NewGCPProviderWith(nullptr, h.Deps());

    auto missing = ((*gcp).*c.op)("web", "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "missing zone");
    EXPECT_EQ(h.runner->CallCount(), 0u);

    h.runner->On(c.args, "");
    EXPECT_TRUE(((*gcp).*c.op)("web", "us-east1-b"));

    h.runner->OnPrefix({"compute", "instances", "list"}, "[]");
    ASSERT_TRUE(gcp->ListBoxes("proj"));
    Args withProject = c.args;
    withProject.insert(withProject.end(), {"--project", "proj"});
    h.runner->Fail(withProject, "exit status 1");
    auto failed = ((*gcp).*c.op)("web", "us-east1-b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), c.error);
    EXPECT_EQ(h.runner->Calls().back(), withProject);
  }
}

// ---- concurrency --------------------------------------------------------------

TEST(GCPConcurrency, ZonesAndProjectFromManyThreads) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->OnPrefix({"compute", "zones", "list"}, [](const Args& args) {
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
