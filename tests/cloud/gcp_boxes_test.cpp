// The Google Cloud adapter's boxes: listing, create, delete, start, stop.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/gcp.h"
#include "cloud/gcp_fakes.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

using Args = std::vector<std::string>;
using testing::GCPHarness;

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

// Each row of kInstances gives the tool's JSON a different shape. Zone and machine type keep only
// their last path segment. RUNNING maps to running/on, terminated or STOPPED to stopped/off, and
// any other status to unknown/off. The public IP is the first access config's natIP, and a
// missing, null or wrong-typed field reads as empty.
TEST(GCPBoxes, ListBoxesMapsEveryField) {
  GCPHarness h;
  auto gcp = NewGCPProviderWith(nullptr, h.Deps());
  h.runner->On({"compute", "instances", "list", "--format=json"}, kInstances);
  auto boxes = gcp->ListBoxes("");
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 5u);

  // What every row shows, in the tool's order.
  struct Want {
    const char* id;
    const char* name;
    const char* zone;
    const char* state;
    const char* power;
    const char* ip;
    const char* size;
  } want[] = {
      {"123", "web", "us-east1-b", "running", "on", "34.1.2.3", "e2-medium"},  // full URLs
      {"124", "db", "europe-west1-c", "stopped", "off", "", "n1-standard-1"},
      {"125", "new", "asia-east1-a", "unknown", "off", "", ""},  // "zones/…/" path
      {"", "odd", "", "stopped", "off", "", ""},  // a number where text is expected reads as empty
      {"127", "", "", "unknown", "off", "", ""},  // nulls everywhere
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& box = (*boxes)[i];
    EXPECT_EQ(box.ID, want[i].id);
    EXPECT_EQ(box.Name, want[i].name);
    EXPECT_EQ(box.ResourceGroup, want[i].zone);
    EXPECT_EQ(box.State, want[i].state);
    EXPECT_EQ(box.PowerState, want[i].power);
    EXPECT_EQ(box.PublicIP, want[i].ip);
    EXPECT_EQ(box.VMSize, want[i].size);
  }

  // The region is the zone minus its last dash part, so us-east1-b gives us-east1. The SSH user
  // comes from the harness's default Deps.
  const auto& web = (*boxes)[0];
  EXPECT_EQ(web.Cloud, "gcp");
  EXPECT_EQ(web.Region,
            (models::Region{"us-east1", "gcp", "us-east1", "City of us-east1", 1.5, 2.5}));
  EXPECT_EQ(web.SSHUser, "alice");
  EXPECT_EQ(web.CostPerMonth, 0);  // no store
  EXPECT_EQ(web.VCPU, 0);
  EXPECT_EQ((*boxes)[1].Region.ID, "europe-west1");
}

// An update notice printed before the JSON array is skipped, and the array after it is still read.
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

// The project travels unchanged as one list element, space and semicolon included. A tool output
// of null reads as an empty list. Listing with a project also stores that project for later calls.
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

// Each case gets a fresh harness. A failing tool wins even when it also printed []. Truncated
// JSON, a lone object and an HTML page all count as parse failures.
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

// With injectUser false, the USER variable decides the login. A set value is used as is, while an
// empty or unset USER falls back to skerrymoor. The same user prefixes the key in the create's
// ssh-keys metadata.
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

// The fixture builds one harness and provider per test. Answer sets up a successful create in
// us-east1, and a test changes one step by adding a later rule, since the latest matching rule
// wins.
class GCPCreateTest : public ::testing::Test {
 protected:
  void Answer(const std::string& project = "") {
    // The zone lookup must match exactly, with --project only when a project is set. Of the two
    // zones returned, the first one, us-east1-b, is used.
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
  // This member is declared after h, so h is built first.
  std::unique_ptr<GCPProvider> gcp = NewGCPProviderWith(nullptr, h.Deps());
};

// Listing with proj stores the project, so each later call ends with --project proj. The key's
// trailing newline is dropped, debian-12 resolves in debian-cloud, and rg-web appears in no
// argument.
TEST_F(GCPCreateTest, FullCommandWithPortsScriptKeyAndProject) {
  h.runner->OnPrefix({"compute", "instances", "list"}, "[]");
  ASSERT_TRUE(gcp->ListBoxes("proj"));
  gcp->SetSSHKey("ssh-ed25519 AAAAC3Nza me@host\n");
  Answer("proj");
  std::string scriptSeen;
  std::filesystem::path scriptPath;
  // This rule is added after Answer, so it wins over Answer's create rule. It reads the startup
  // script during the call, because the file is gone once CreateBox returns.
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
  // Each port gets one rule, in the given order, aimed at the skerrymoor-web tag that the create
  // set.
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
  // US-East1 must be lowercased for the zone rule to match. Ubuntu families use ubuntu-os-cloud.
  // Without ports, no firewall call is made.
  ASSERT_TRUE(gcp->CreateBox("db", "", "US-East1", "n2-standard-2", "ubuntu-2204-lts", "", {}));
  EXPECT_EQ(CallsStartingWith({"compute", "instances", "create"}),
            (std::vector<Args>{{"compute", "instances", "create", "db", "--zone", "us-east1-b",
                                "--machine-type", "n2-standard-2", "--image-family",
                                "ubuntu-2204-lts", "--image-project", "ubuntu-os-cloud"}}));
  EXPECT_TRUE(CallsStartingWith({"compute", "firewall-rules"}).empty());
}

// When the zone lookup fails, the zone is the region plus -a. Index 5 holds the value after
// --zone.
TEST_F(GCPCreateTest, ZoneFallsBackToDashAOnlyWhenTheLookupFails) {
  h.runner->FailPrefix({"compute", "zones", "list"}, "exit status 1");
  h.runner->OnPrefix({"compute", "images", "describe-from-family"}, "img\n");
  h.runner->OnPrefix({"compute", "instances", "create"}, "");
  ASSERT_TRUE(gcp->CreateBox("db", "", "europe-west1", "e2-small", "debian-12", "", {}));
  auto creates = CallsStartingWith({"compute", "instances", "create"});
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0][5], "europe-west1-a");
}

// t2a and c4a types count as ARM, and so do images whose names contain arm64 or (ARM). The check
// runs before any tool call, so a mismatch leaves the runner untouched.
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

// nope-1 has no known prefix, so its family is looked up in ubuntu-os-cloud. The failed lookup
// stops the create before it starts.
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

  // A failed create returns at once, so no firewall rule is attempted.
  h.runner->FailPrefix({"compute", "instances", "create"}, "exit status 1");
  st = gcp->CreateBox("x", "", "us-east1", "e2-small", "debian-12", "", {22});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to create instance: exit status 1");
  EXPECT_TRUE(CallsStartingWith({"compute", "firewall-rules"}).empty());

  // The port-22 rule is added last, so only port 22 fails. That failure is only a warning: port
  // 443 is still tried.
  h.runner->OnPrefix({"compute", "instances", "create"}, "");
  h.runner->FailPrefix({"compute", "firewall-rules", "create", "skerrymoor-x-port-22"},
                       "exit status 1");
  ASSERT_TRUE(gcp->CreateBox("x", "", "us-east1", "e2-small", "debian-12", "", {22, 443}));
  EXPECT_EQ(CallsStartingWith({"compute", "firewall-rules"}).size(), 2u);
  EXPECT_TRUE(h.log.Contains("Warning: failed to create firewall rule for port 22: exit status 1"));
}

// A name starting with -- would read as a tool option, so it is refused before even the zone
// lookup.
TEST_F(GCPCreateTest, OptionLikeNamesAreRefused) {
  Answer();
  auto st = gcp->CreateBox("--metadata=evil", "", "us-east1", "e2-small", "debian-12", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(h.runner->CallCount(), 0u);
}

// A comma in the key's comment could start another metadata entry, so the comment is dropped.
TEST_F(GCPCreateTest, KeyCommentWithACommaIsDropped) {
  Answer();
  gcp->SetSSHKey("ssh-ed25519 AAAAkey me,startup-script=evil");
  ASSERT_TRUE(gcp->CreateBox("k", "", "us-east1", "e2-small", "debian-12", "", {}));
  auto creates = CallsStartingWith({"compute", "instances", "create"});
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].back(), "ssh-keys=alice:ssh-ed25519 AAAAkey");
}

// Op can point to any of three members with the same signature, so one loop checks delete, start
// and stop.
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

    // Only delete passes --quiet.
    h.runner->On(c.args, "");
    EXPECT_TRUE(((*gcp).*c.op)("web", "us-east1-b"));

    // Storing a project makes each operation append --project proj. The failing exact rule checks
    // both that and the wrapped error.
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

}  // namespace
}  // namespace skerrymoor::cloud
