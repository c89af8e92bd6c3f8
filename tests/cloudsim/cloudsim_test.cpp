// Runs the built simulator under its five names, as the adapters will.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace skerrymoor::cloudsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every Run puts this key in the environment. VultrReadsTheKeyFromItsConfigFile writes the same
// key into the YAML to show the tool also accepts it from there.
const char* kVultrKey = "SIMULATEDVULTRAPIKEY000000000000000000";

class CloudSimTest : public ::testing::Test {
 protected:
  // Only the path of the state file is chosen here. Scenario writes it, and tests that never call
  // Scenario run against the seeded world alone.
  void SetUp() override {
    auto dir = platform::TempDir::Create("cloudsim-test-");
    ASSERT_TRUE(dir) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    state_ = dir_->Path() / "state.json";
  }

  // A scenario: the partial state a test starts from (merged over the seed).
  void Scenario(const json& partial) {
    // The simulator finds this file through CLOUDSIM_STATE and writes its changes back to it,
    // which State() then reads.
    ASSERT_TRUE(platform::WriteFile(state_, partial.dump(), platform::Access::kOwnerOnly));
  }

  // Runs one simulator binary, named after the tool it plays, from CLOUDSIM_BIN_DIR. It returns
  // exit code, standard output and standard error, and records a test failure if the process could
  // not be run.
  platform::ProcessResult Run(
      const std::string& tool, std::vector<std::string> args,
      std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    platform::ProcessOptions o;
    o.argv = {(fs::path(CLOUDSIM_BIN_DIR) / tool).string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // HOME is pinned to the temporary directory, and HCLOUD_TOKEN and HCLOUD_CONTEXT are removed,
    // so settings from the machine running the tests cannot change the answers. The Vultr key is
    // present unless a test overrides it.
    o.env = {{"CLOUDSIM_STATE", state_.string()},
             {"HOME", dir_->Path().string()},
             {"VULTR_API_KEY", std::string(kVultrKey)},
             {"HCLOUD_TOKEN", std::nullopt},
             {"HCLOUD_CONTEXT", std::nullopt}};
    // A test's own entries come after the defaults. VultrReadsTheKeyFromItsConfigFile relies on
    // its unset VULTR_API_KEY taking effect over the default key.
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.timeout = std::chrono::seconds(60);
    auto r = platform::RunProcess(o);
    EXPECT_TRUE(r) << r.error().Message();
    // A default result lets the test go on to report its own expectations after a failed launch.
    return r ? *r : platform::ProcessResult{};
  }

  json RunJson(const std::string& tool, std::vector<std::string> args) {
    auto r = Run(tool, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Parsing starts at the first '[', '{' or 'n', so text printed before the JSON is skipped, and
    // a bare null still parses.
    return json::parse(r.out.substr(std::min(r.out.find_first_of("[{n"), r.out.size())));
  }

  // Reads the state the simulator persisted, including the "calls" log that
  // FaultsFailOrDelayMatchingCommandsAndCountDown inspects.
  json State() {
    auto text = platform::ReadFile(state_);
    EXPECT_TRUE(text);
    return json::parse(*text);
  }

  std::optional<platform::TempDir> dir_;
  fs::path state_;
};

// One command line with the exit code it must end with and a text its combined output must
// contain.
struct Line {
  const char* tool;
  std::vector<std::string> args;
  int exitCode;
  const char* expect;  // a text the output (standard output and error) contains
};

// The exact query string the AWS list command sends; the simulator must answer it. Its result
// nests instances inside reservations, which is why the AWS create test reads [0][0].
const std::string kAwsListQuery =
    "Reservations[*].Instances[*].{InstanceId:InstanceId,Name:Tags[?Key=='Name']|[0].Value,State:"
    "State.Name,"
    "InstanceType:InstanceType,PublicIpAddress:PublicIpAddress,PrivateIpAddress:PrivateIpAddress,"
    "AvailabilityZone:Placement.AvailabilityZone,KeyName:KeyName,ManagedBy:Tags[?Key=='ManagedBy']|"
    "[0].Value,"
    "ImageId:ImageId}";

// The read-only command lines of every adapter, against the seeded world.
const std::vector<Line>& AdapterReadLines() {
  // Built once, on first use. Each parameterised case runs only its own tool's lines, in this
  // order, against one fresh state directory. Lines that change state therefore have to come after
  // the lines that read what they change. Several lines expect a non-zero exit, with their error
  // text, for unknown locations, images, key pairs and groups.
  static const std::vector<Line> lines = {
      {"az",
       {"account", "show", "--query", "id", "-o", "tsv"},
       0,
       "5b1e6d1c-0000-4000-8000-000000000001\n"},
      {"az", {"account", "show", "-o", "json"}, 0, "\"tenantId\""},
      {"az", {"account", "list-locations", "-o", "json"}, 0, "\"displayName\": \"West Europe\""},
      {"az", {"vm", "list", "-d", "-o", "json"}, 0, "\"publicIps\""},
      {"az",
       {"vm", "list-skus", "--location", "eastus", "--resource-type", "virtualMachines", "--query",
        "[].name", "-o", "json"},
       0,
       "\"Standard_D2s_v5\""},
      {"az",
       {"vm", "list-sizes", "--location", "eastus", "--query", "[].name", "-o", "json"},
       0,
       "Standard_B1s"},
      {"az",
       {"vm", "list-sizes", "--location", "westeurope", "-o", "json"},
       0,
       "\"numberOfCores\": 2"},
      {"az", {"vm", "list-sizes", "--location", "atlantis", "-o", "json"}, 1, "atlantis"},
      {"az",
       {"vm", "image", "list", "--location", "eastus", "--query", "[].urn", "-o", "json"},
       0,
       "offline list of images"},
      {"az",
       {"vm", "image", "show", "--urn", "Debian:debian-12:12:latest", "--location", "eastus", "-o",
        "json"},
       0,
       "\"architecture\": \"x64\""},
      {"az",
       {"vm", "image", "show", "--urn", "Debian:debian-99:99:latest", "--location", "eastus", "-o",
        "json"},
       1,
       "ImageNotFound"},
      {"az", {"group", "exists", "--name", "rg-demo-azure-1"}, 0, "true"},
      {"az", {"group", "exists", "--name", "rg-missing"}, 0, "false"},
      {"gcloud",
       {"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"},
       0,
       "sim.user@example.com\n"},
      {"gcloud", {"config", "get-value", "project"}, 0, "skerrymoor-demo\n"},
      {"gcloud", {"projects", "list", "--format=json"}, 0, "\"projectId\": \"sim-sandbox-4711\""},
      {"gcloud",
       {"services", "list", "--enabled", "--filter", "config.name:compute.googleapis.com",
        "--format=value(config.name)", "--quiet", "--project", "skerrymoor-demo"},
       0,
       "compute.googleapis.com\n"},
      {"gcloud",
       {"compute", "zones", "list", "--filter", "region:(europe-west1)", "--format=value(name)",
        "--quiet", "--project", "skerrymoor-demo"},
       0,
       "europe-west1-b\neurope-west1-c"},
      {"gcloud",
       {"compute", "regions", "list", "--format=json", "--quiet"},
       0,
       "\"description\": \"us-east1\""},
      {"gcloud",
       {"compute", "machine-types", "list", "--zones", "us-central1-a", "--format=json", "--quiet"},
       0,
       "\"guestCpus\": 1"},
      {"gcloud",
       {"compute", "machine-types", "list", "--zones", "us-east1-a", "--format=json", "--quiet"},
       0,
       "WARNING: Some requests did not succeed.\n - Invalid value for field 'zone'"},
      {"gcloud",
       {"compute", "images", "list", "--project", "debian-cloud", "--no-standard-images",
        "--filter", "family:debian AND status=READY", "--format=value(family)"},
       0,
       "debian-12\ndebian-12-arm64\n"},
      {"gcloud",
       {"compute", "images", "describe-from-family", "ubuntu-2204-lts", "--project",
        "ubuntu-os-cloud", "--format=value(name)"},
       0,
       "ubuntu-2204-jammy"},
      {"gcloud",
       {"compute", "images", "describe-from-family", "ubuntu-1804", "--project", "ubuntu-os-cloud",
        "--format=value(name)"},
       1,
       "was not found"},
      {"gcloud",
       {"compute", "instances", "list", "--format=json"},
       0,
       "\"natIP\": \"34.121.40.17\""},
      {"gcloud", {"auth", "print-access-token"}, 0, "ya29."},
      {"aws",
       {"sts", "get-caller-identity", "--output", "json"},
       0,
       "\"Account\": \"123456789012\""},
      {"aws", {"configure", "get", "region"}, 0, "us-east-1\n"},
      {"aws",
       {"ec2", "describe-regions", "--query", "Regions[*].RegionName", "--output", "json"},
       0,
       "\"eu-west-1\""},
      {"aws",
       {"ec2", "describe-regions", "--query",
        "Regions[*].{RegionName:RegionName,Endpoint:Endpoint}", "--output", "json"},
       0,
       "\"Endpoint\": \"ec2.us-east-1.amazonaws.com\""},
      {"aws",
       {"ec2", "describe-instances", "--region", "eu-west-1", "--query", kAwsListQuery, "--output",
        "json"},
       0,
       "\"ManagedBy\": \"SKERRYMOOR\""},
      {"aws",
       {"ec2", "describe-instance-types", "--region", "eu-west-1", "--output", "json", "--query",
        "InstanceTypes[].{InstanceType:InstanceType,VCpus:VCpuInfo.DefaultVCpus,MemoryMiB:"
        "MemoryInfo.SizeInMiB}",
        "--instance-types", "t3.micro", "m6g.large"},
       0,
       "\"MemoryMiB\": 8192"},
      {"aws",
       {"ec2", "describe-instance-types", "--region", "eu-west-1", "--output", "json",
        "--instance-types", "x9.huge"},
       254,
       "InvalidInstanceType"},
      {"aws",
       {"ec2", "describe-instance-types", "--query",
        "InstanceTypes[*].{InstanceType:InstanceType,VCpuInfo:VCpuInfo,MemoryInfo:MemoryInfo,"
        "ProcessorInfo:ProcessorInfo}",
        "--region", "ap-southeast-2", "--output", "json"},
       0,
       "\"SupportedArchitectures\""},
      {"aws",
       {"ec2", "describe-images", "--owners", "amazon", "--filters",
        "Name=name,Values=al2023-ami-*-x86_64", "Name=state,Values=available", "--query",
        "sort_by(Images, &CreationDate)[-1].ImageId", "--region", "us-east-1", "--output", "text"},
       0,
       "ami-0"},
      {"aws",
       {"ec2", "describe-images", "--owners", "amazon", "--filters", "Name=name,Values=no-such-*",
        "Name=state,Values=available", "--query", "sort_by(Images, &CreationDate)[-1].ImageId",
        "--region", "us-east-1", "--output", "text"},
       0,
       "None\n"},
      {"aws",
       {"ec2", "describe-images", "--image-ids", "ami-0123456789abcdef0", "--region", "us-east-1",
        "--output", "json"},
       254,
       "InvalidAMIID.NotFound"},
      {"aws",
       {"ec2", "describe-key-pairs", "--key-names", "skerrymoor-key", "--region", "us-east-1",
        "--output", "json"},
       254,
       "InvalidKeyPair.NotFound"},
      {"aws",
       {"ec2", "describe-security-groups", "--group-names", "skerrymoor-sg", "--region",
        "us-east-1", "--output", "json"},
       254,
       "InvalidGroup.NotFound"},
      {"aws",
       {"ec2", "describe-instances", "--region", "mars-north-1", "--output", "json"},
       255,
       "Could not connect to the endpoint URL"},
      {"aws",
       {"pricing", "get-products", "--service-code", "AmazonEC2", "--filters",
        "Type=TERM_MATCH,Field=location,Value=EU (Ireland)",
        "Type=TERM_MATCH,Field=operatingSystem,Value=Linux",
        "Type=TERM_MATCH,Field=tenancy,Value=Shared",
        "Type=TERM_MATCH,Field=capacitystatus,Value=Used",
        "Type=TERM_MATCH,Field=preInstalledSw,Value=NA", "--region", "us-east-1", "--output",
        "json"},
       0,
       "pricePerUnit"},
      {"hcloud", {"context", "active"}, 0, "skerrymoor\n"},
      {"hcloud", {"server", "list", "-o", "json"}, 0, "\"location\""},
      {"hcloud", {"server-type", "list", "-o", "json"}, 0, "\"price_monthly\""},
      {"hcloud", {"location", "list", "-o", "json"}, 0, "\"city\": \"Falkenstein\""},
      {"hcloud",
       {"image", "list", "-o", "json", "--type", "system"},
       0,
       "\"architecture\": \"arm\""},
      {"hcloud", {"ssh-key", "list", "-o", "json"}, 0, "[]"},
      {"vultr-cli", {"account", "info"}, 0, "sim.user@example.com"},
      {"vultr-cli", {"account"}, 0, "BALANCE"},
      {"vultr-cli", {"regions", "list", "--output", "json"}, 0, "\"continent\": \"Europe\""},
      {"vultr-cli", {"plans", "list", "--output", "json"}, 0, "\"monthly_cost\": 5"},
      {"vultr-cli", {"os", "list", "--output", "json"}, 0, "Debian 12 x64 (bookworm)"},
      {"vultr-cli", {"instance", "list", "--output", "json"}, 0, "\"power_status\": \"running\""},
      {"vultr-cli", {"ssh-key", "list", "--output", "json"}, 0, "\"ssh_keys\": []"},
      // Last: switching the subscription hides the first one's machines.
      {"az",
       {"account", "set", "--subscription", "nope"},
       1,
       "doesn't exist in cloud 'AzureCloud'"},
      {"az", {"account", "set", "--subscription", "5b1e6d1c-0000-4000-8000-000000000002"}, 0, ""},
      {"az", {"vm", "list", "-d", "-o", "json"}, 0, "[]"},
  };
  return lines;
}

// One case per tool, so that each stays well inside the test time-out.
class CloudSimReadTest : public CloudSimTest, public ::testing::WithParamInterface<std::string> {};

// The loop skips other tools' lines. stdout and stderr are joined, because some expected texts,
// such as gcloud's warning, appear on standard error while others appear on standard output.
TEST_P(CloudSimReadTest, AnswersEveryAdapterReadCommand) {
  for (const auto& line : AdapterReadLines()) {
    if (line.tool != GetParam()) {
      continue;
    }
    auto r = Run(line.tool, line.args);
    std::string all = r.out + r.err;
    // The trace names the tool and the first two arguments and shows up to 600 characters of
    // output, enough to spot the failing line without flooding the log.
    SCOPED_TRACE(std::string(line.tool) + " " + line.args[0] + " " +
                 (line.args.size() > 1 ? line.args[1] : "") + "\n" + all.substr(0, 600));
    EXPECT_EQ(r.exitCode, line.exitCode);
    // Only a substring is checked, so unrelated fields in the answer may change without breaking
    // the test.
    EXPECT_NE(all.find(line.expect), std::string::npos);
  }
}

// Test names may contain only letters, digits and underscores, so "vultr-cli" is renamed "vultr"
// in the generated name.
INSTANTIATE_TEST_SUITE_P(Tools, CloudSimReadTest,
                         ::testing::Values("az", "gcloud", "aws", "hcloud", "vultr-cli"),
                         [](const auto& tool) {
                           return tool.param == "vultr-cli" ? std::string("vultr") : tool.param;
                         });

// Each command line below has an unknown option, an unknown subcommand, a stray positional
// argument or an option with no value. The expected error repeats the command after the tool name:
// the loop builds joined as " vm frobnicate" and looks for "az: vm frobnicate". The expected exit
// code is 2.
TEST_F(CloudSimTest, FailsLoudlyOnUnknownCommandLines) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
      {"az", {"vm", "list", "--colour", "red"}},
      {"az", {"vm", "frobnicate"}},
      {"gcloud", {"compute", "instances", "list", "--zone-filter", "x"}},
      {"aws", {"ec2", "describe-everything"}},
      {"hcloud", {"server", "list", "extra-positional"}},
      {"vultr-cli", {"instance", "create", "--lable", "typo"}},
      {"hcloud", {"firewall", "add-rule", "fw", "--port"}},  // an option without its value
  };
  for (const auto& [tool, args] : lines) {
    auto r = Run(tool, args);
    std::string joined;
    for (const auto& a : args) {
      joined += " " + a;
    }
    EXPECT_EQ(r.exitCode, 2) << tool << joined;
    EXPECT_NE(r.err.find(tool + ":" + joined), std::string::npos) << r.err;
  }
}

TEST_F(CloudSimTest, AzureCreateSettlesOnALaterListingAndGroupDeleteRemovesMachines) {
  // Starts with no VMs and no resource groups, so the seeded machines cannot show up in the
  // listings below.
  Scenario({{"az", {{"vms", json::array()}, {"resourceGroups", json::array()}}}});
  EXPECT_EQ(Run("az", {"group", "exists", "--name", "rg-web"}).out, "false\n");
  ASSERT_EQ(
      Run("az", {"group", "create", "--name", "rg-web", "--location", "westeurope", "-o", "json"})
          .exitCode,
      0);
  auto created =
      Run("az", {"vm", "create", "--resource-group", "rg-web", "--name", "web", "--image",
                 "Canonical:ubuntu-24_04-lts:server:latest", "--size", "Standard_B2s",
                 "--admin-username", "azureuser", "--public-ip-address-allocation", "static",
                 "--output", "json", "--ssh-key-values", "ssh-ed25519 AAAA me"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_NE(created.out.find("\"publicIpAddress\""), std::string::npos);

  // Each listing moves a VM in a transitional power state one step on. Calling this twice after
  // create gives "VM starting" first, then "VM running".
  auto states = [&] {
    return Run("az", {"vm", "list", "-d", "--query", "[].powerState", "-o", "tsv"}).out;
  };
  EXPECT_EQ(states(), "VM starting\n");
  EXPECT_EQ(states(), "VM running\n");

  EXPECT_EQ(Run("az", {"vm", "open-port", "--resource-group", "rg-web", "--name", "web", "--port",
                       "8080", "--priority", "1080"})
                .exitCode,
            0);
  // Priority 9080 lies outside the allowed range of 100 to 4096, so the command is refused with
  // exit 1.
  auto badPriority = Run("az", {"vm", "open-port", "--resource-group", "rg-web", "--name", "web",
                                "--port", "8080", "--priority", "9080"});
  EXPECT_EQ(badPriority.exitCode, 1);
  EXPECT_NE(badPriority.err.find("Allowed range 100-4096"), std::string::npos);

  EXPECT_EQ(Run("az", {"vm", "stop", "--resource-group", "rg-web", "--name", "web"}).exitCode, 0);
  EXPECT_EQ(states(), "VM stopping\n");
  EXPECT_EQ(states(), "VM stopped\n");
  EXPECT_EQ(Run("az", {"vm", "start", "--resource-group", "rg-web", "--name", "web"}).exitCode, 0);
  EXPECT_EQ(Run("az", {"vm", "resize", "--resource-group", "rg-web", "--name", "web", "--size",
                       "Standard_D4s_v5"})
                .exitCode,
            0);
  // After the resize, the VM's size reads back as the new size.
  EXPECT_EQ(Run("az", {"vm", "list", "--query", "[0].hardwareProfile.vmSize", "-o", "tsv"}).out,
            "Standard_D4s_v5\n");

  // Deleting the group also removes its VM, so the listing is empty. Deleting it again exits 3.
  ASSERT_EQ(Run("az", {"group", "delete", "--name", "rg-web", "--yes", "--no-wait"}).exitCode, 0);
  EXPECT_EQ(Run("az", {"vm", "list", "-d", "-o", "json"}).out, "[]\n");
  EXPECT_EQ(Run("az", {"group", "delete", "--name", "rg-web", "--yes", "--no-wait"}).exitCode, 3);
}

// "--subscription" scopes one command to that subscription; the selected one
// stays as it was.
TEST_F(CloudSimTest, AzureSubscriptionOptionScopesOneCommand) {
  // Two subscriptions, each with a group and a VM of the same name. After selecting prod, the
  // group delete is scoped to dev with --subscription.
  const std::string dev = "5b1e6d1c-0000-4000-8000-000000000001";
  const std::string prod = "5b1e6d1c-0000-4000-8000-000000000002";
  json vms = json::array();
  for (const auto& sub : {dev, prod}) {
    vms.push_back({{"name", "web"},
                   {"resourceGroup", "rg-web"},
                   {"location", "westeurope"},
                   {"vmSize", "Standard_B2s"},
                   {"image", "Canonical:ubuntu-24_04-lts:server:latest"},
                   {"powerState", "VM running"},
                   {"subscription", sub}});
  }
  Scenario({{"az",
             {{"vms", vms},
              {"resourceGroups",
               {{{"name", "rg-web"}, {"location", "westeurope"}, {"subscription", dev}},
                {{"name", "rg-web"}, {"location", "westeurope"}, {"subscription", prod}}}}}}});
  ASSERT_EQ(Run("az", {"account", "set", "--subscription", prod}).exitCode, 0);
  EXPECT_EQ(
      Run("az", {"group", "delete", "--name", "rg-web", "--yes", "--subscription", dev}).exitCode,
      0);
  // Only prod's VM survives, and the selected subscription is still prod, so --subscription did
  // not switch it.
  json left = State()["az"]["vms"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["subscription"], prod);
  EXPECT_EQ(State()["az"]["currentSubscription"], prod);
  EXPECT_EQ(RunJson("az", {"vm", "list", "-d", "-o", "json", "--subscription", dev}).size(), 0u);
  // An unknown subscription given with --subscription fails with exit 1 and its own message.
  auto unknown = Run("az", {"vm", "list", "-o", "json", "--subscription", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("Subscription 'nope' not found"), std::string::npos);
}

// A group shows its tags; `vm delete` leaves the VM's NIC, address and disk,
// which `resource delete --ids` removes; the NIC names its public address.
TEST_F(CloudSimTest, AzureVmDeleteLeavesItsResourcesForResourceDelete) {
  ASSERT_EQ(Run("az", {"group", "create", "--name", "shared-rg", "--location", "westeurope", "-o",
                       "json", "--tags", "team=web"})
                .exitCode,
            0);
  EXPECT_EQ(RunJson("az", {"group", "show", "--name", "shared-rg", "-o", "json"})["tags"],
            json({{"team", "web"}}));
  for (const char* name : {"web-1", "db-1"}) {
    ASSERT_EQ(Run("az", {"vm", "create", "--resource-group", "shared-rg", "--name", name, "--image",
                         "Ubuntu2204", "--size", "Standard_B2s", "--generate-ssh-keys"})
                  .exitCode,
              0);
  }
  json vm = RunJson(
      "az", {"vm", "show", "--resource-group", "shared-rg", "--name", "web-1", "-o", "json"});
  std::string nic = vm["networkProfile"]["networkInterfaces"][0]["id"];
  std::string disk = vm["storageProfile"]["osDisk"]["managedDisk"]["id"];
  std::string ip = RunJson(
      "az", {"resource", "show", "--ids", nic, "-o",
             "json"})["properties"]["ipConfigurations"][0]["properties"]["publicIPAddress"]["id"];
  EXPECT_NE(ip.find("/publicIPAddresses/web-1PublicIP"), std::string::npos);
  // Two VMs in one group give 12 resources, per the count below: five for each VM plus a network
  // security group and a network, both named after web-1.
  EXPECT_EQ(
      RunJson("az", {"resource", "list", "--resource-group", "shared-rg", "-o", "json"}).size(),
      12u);
  // vm delete removes only the VM. Its NIC, public address and disk each go by id, and a second
  // delete of the disk exits 3. That leaves 12 - 4 = 8 resources.
  ASSERT_EQ(Run("az", {"vm", "delete", "--resource-group", "shared-rg", "--name", "web-1", "--yes"})
                .exitCode,
            0);
  for (const auto& id : {nic, ip, disk}) {
    EXPECT_EQ(Run("az", {"resource", "delete", "--ids", id}).exitCode, 0);
  }
  EXPECT_EQ(Run("az", {"resource", "delete", "--ids", disk}).exitCode, 3);
  // Left: db-1 and its five, web-1's network security group and network.
  EXPECT_EQ(
      RunJson("az", {"resource", "list", "--resource-group", "shared-rg", "-o", "json"}).size(),
      8u);
}

// The administrator password may come from a file ("@path"), as az reads it.
TEST_F(CloudSimTest, AzureReadsTheAdminPasswordFromAFile) {
  // "@" followed by a path makes the tool read the password from that file. While the file does
  // not exist, create fails with exit 1 and a missing-file message; once it is written, the same
  // command succeeds.
  ASSERT_EQ(Run("az", {"group", "create", "--name", "rg-win", "--location", "westeurope"}).exitCode,
            0);
  fs::path password = dir_->Path() / "password";
  auto create = [&](const std::string& name, const fs::path& file) {
    return Run("az", {"vm", "create", "--resource-group", "rg-win", "--name", name, "--image",
                      "Win2022Datacenter", "--size", "Standard_B2s", "--authentication-type",
                      "password", "--admin-password", "@" + file.string()});
  };
  auto missing = create("win-1", password);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
  ASSERT_TRUE(platform::WriteFile(password, "Str0ng-Enough", platform::Access::kOwnerOnly));
  EXPECT_EQ(create("win-1", password).exitCode, 0);
}

TEST_F(CloudSimTest, AzureRefusesWhatTheRealToolRefuses) {
  // Each case pairs extra create options with an expected error text, where "" means success. An
  // x64 alias on an ARM size fails on architecture, while the arm64 urn on the same size succeeds.
  // A Windows image without a password fails. An unknown urn is rejected. Standard_NC6s_v3 in
  // brazilsouth gives SkuNotAvailable.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--image", "Ubuntu2404", "--size", "Standard_D2ps_v5"}, "architecture"},
      {{"--image", "Canonical:ubuntu-24_04-lts:server-arm64:latest", "--size", "Standard_D2ps_v5"},
       ""},
      {{"--image", "Win2022Datacenter", "--size", "Standard_B2s"}, "password"},
      {{"--image", "Nope:nope:nope:latest", "--size", "Standard_B2s"}, "Invalid image"},
      {{"--image", "Ubuntu2204", "--size", "Standard_NC6s_v3"}, "SkuNotAvailable"},
  };
  ASSERT_EQ(Run("az", {"group", "create", "--name", "rg-b", "--location", "brazilsouth"}).exitCode,
            0);
  int n = 0;
  for (const auto& [extra, error] : cases) {
    std::vector<std::string> args = {
        "vm", "create", "-g", "rg-b", "-n", "b" + std::to_string(n++), "--generate-ssh-keys"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Run("az", args);
    SCOPED_TRACE(extra[1] + " " + r.err);
    EXPECT_EQ(r.exitCode, error.empty() ? 0 : 1);
    // For the success case the expected text is empty, and find("") is 0, so this check passes.
    EXPECT_NE(r.err.find(error), std::string::npos);
  }
}

TEST_F(CloudSimTest, SignedOutToolsAnswerLikeTheRealOnes) {
  // Each tool is put in its signed-out form. hcloud marks this with an empty active context
  // instead of a signedIn flag.
  Scenario({{"az", {{"signedIn", false}}},
            {"gcloud", {{"signedIn", false}}},
            {"aws", {{"signedIn", false}}},
            {"hcloud", {{"activeContext", ""}}},
            {"vultr", {{"signedIn", false}}}});
  auto az = Run("az", {"account", "show", "--query", "id", "-o", "tsv"});
  EXPECT_EQ(az.exitCode, 1);
  EXPECT_NE(az.err.find("Please run 'az login' to setup account."), std::string::npos);
  auto g = Run("gcloud", {"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"});
  // Signed out, gcloud's account filter exits 0 with empty output instead of failing, and hcloud's
  // active context does the same. aws exits 253.
  EXPECT_EQ(g.exitCode, 0);
  EXPECT_EQ(g.out, "");
  EXPECT_EQ(Run("aws", {"sts", "get-caller-identity", "--output", "json"}).exitCode, 253);
  auto h = Run("hcloud", {"context", "active"});
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(h.out, "");
  EXPECT_NE(Run("hcloud", {"server", "list", "-o", "json"}).err.find("no active context"),
            std::string::npos);
  EXPECT_NE(Run("vultr-cli", {"account", "info"}).err.find("Invalid API token"), std::string::npos);

  // The simple sign-ins.
  EXPECT_EQ(Run("az", {"login", "--use-device-code"}).exitCode, 0);
  EXPECT_EQ(Run("az", {"account", "show", "--query", "id", "-o", "tsv"}).exitCode, 0);
  EXPECT_EQ(Run("gcloud", {"auth", "login", "--no-browser"}).exitCode, 0);
  EXPECT_EQ(
      Run("gcloud", {"auth", "list", "--filter=status:ACTIVE", "--format=value(account)"}).out,
      "sim.user@example.com\n");
  // aws login succeeds and prints a link on standard error.
  auto login = Run("aws", {"login"});
  EXPECT_EQ(login.exitCode, 0);
  EXPECT_NE(login.err.find("https://"), std::string::npos);
  EXPECT_EQ(Run("aws", {"sts", "get-caller-identity", "--output", "json"}).exitCode, 0);
  // A 64-character token. Reusing the context name "mine" fails with the exact "name already used"
  // line.
  auto token = std::string(64, 't');
  EXPECT_EQ(
      Run("hcloud", {"context", "create", "mine", "--token-from-env"}, {{"HCLOUD_TOKEN", token}})
          .exitCode,
      0);
  EXPECT_EQ(Run("hcloud", {"context", "active"}).out, "mine\n");
  EXPECT_EQ(
      Run("hcloud", {"context", "create", "mine", "--token-from-env"}, {{"HCLOUD_TOKEN", token}})
          .err,
      "hcloud: name already used\n");
}

TEST_F(CloudSimTest, VultrReadsTheKeyFromItsConfigFile) {
  // With the key removed from the environment, the tool fails and names VULTR_API_KEY. It also
  // leaves an empty .vultr-cli.yaml under HOME, and once that file holds the key, the same command
  // succeeds.
  std::vector<std::pair<std::string, std::optional<std::string>>> noEnv = {
      {"VULTR_API_KEY", std::nullopt}};
  auto missing = Run("vultr-cli", {"account", "info"}, noEnv);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("VULTR_API_KEY"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_->Path() / ".vultr-cli.yaml"));  // the tool creates an empty one
  ASSERT_TRUE(platform::WriteFile(dir_->Path() / ".vultr-cli.yaml",
                                  std::string("api-key: ") + kVultrKey + "\n",
                                  platform::Access::kOwnerOnly));
  EXPECT_EQ(Run("vultr-cli", {"account", "info"}, noEnv).exitCode, 0);
}

TEST_F(CloudSimTest, GcloudCreatePowerAndDelete) {
  // Starts with no instances, so the status listing below shows only the new VM.
  Scenario({{"gcloud", {{"instances", json::array()}}}});
  std::string script = (dir_->Path() / "init.sh").string();
  ASSERT_TRUE(platform::WriteFile(script, "#!/bin/sh\n", platform::Access::kOwnerOnly));
  // us-east1-a is rejected as an unknown zone, while us-east1-b below is accepted.
  auto noZoneA = Run(
      "gcloud", {"compute", "instances", "create", "web", "--zone", "us-east1-a", "--machine-type",
                 "e2-small", "--image-family", "debian-12", "--image-project", "debian-cloud"});
  EXPECT_EQ(noZoneA.exitCode, 1);
  EXPECT_NE(noZoneA.err.find("Unknown zone"), std::string::npos);
  auto created = Run("gcloud", {"compute",
                                "instances",
                                "create",
                                "web",
                                "--zone",
                                "us-east1-b",
                                "--machine-type",
                                "e2-small",
                                "--image-family",
                                "debian-12",
                                "--image-project",
                                "debian-cloud",
                                "--tags",
                                "skerrymoor-web",
                                "--metadata-from-file",
                                "startup-script=" + script,
                                "--metadata",
                                "ssh-keys=me:ssh-ed25519 AAAA me",
                                "--project",
                                "skerrymoor-demo"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(Run("gcloud", {"compute", "firewall-rules", "create", "skerrymoor-web-port-80",
                           "--direction", "INGRESS", "--action", "ALLOW", "--rules", "tcp:80",
                           "--source-ranges", "0.0.0.0/0", "--target-tags", "skerrymoor-web",
                           "--description", "SKERRYMOOR: Allow port 80 for web"})
                .exitCode,
            0);
  // Like az, each listing moves the instance one state on: PROVISIONING, then RUNNING, and after
  // stop STOPPING, then TERMINATED.
  auto status = [&] {
    return Run("gcloud", {"compute", "instances", "list", "--format=value(name,status)"}).out;
  };
  EXPECT_EQ(status(), "web\tPROVISIONING\n");
  EXPECT_EQ(status(), "web\tRUNNING\n");
  ASSERT_EQ(Run("gcloud", {"compute", "instances", "stop", "web", "--zone", "us-east1-b"}).exitCode,
            0);
  EXPECT_EQ(status(), "web\tSTOPPING\n");
  EXPECT_EQ(status(), "web\tTERMINATED\n");
  ASSERT_EQ(
      Run("gcloud", {"compute", "instances", "start", "web", "--zone", "us-east1-b"}).exitCode, 0);
  ASSERT_EQ(
      Run("gcloud", {"compute", "instances", "delete", "web", "--zone", "us-east1-b", "--quiet"})
          .exitCode,
      0);
  EXPECT_EQ(status(), "");
  // After the delete the listing is empty, and deleting again exits 1.
  EXPECT_EQ(
      Run("gcloud", {"compute", "instances", "delete", "web", "--zone", "us-east1-b", "--quiet"})
          .exitCode,
      1);
}

TEST_F(CloudSimTest, AwsCreateWithKeyPairAndSecurityGroupThenPowerAndTerminate) {
  Scenario({{"aws", {{"instances", json::array()}}}});
  const std::vector<std::string> region = {"--region", "eu-west-2"};
  // Appends the same --region to every command, so all of them act in eu-west-2.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), region.begin(), region.end());
    return args;
  };
  std::string pub = (dir_->Path() / "key.pub").string();
  ASSERT_TRUE(platform::WriteFile(pub, "ssh-ed25519 AAAA me\n", platform::Access::kOwnerOnly));
  ASSERT_EQ(Run("aws", with({"ec2", "import-key-pair", "--key-name", "skerrymoor-key",
                             "--public-key-material", "fileb://" + pub}))
                .exitCode,
            0);
  EXPECT_EQ(Run("aws", with({"ec2", "describe-key-pairs", "--key-names", "skerrymoor-key",
                             "--output", "json"}))
                .exitCode,
            0);
  json sg = RunJson(
      "aws", with({"ec2", "create-security-group", "--group-name", "skerrymoor-web",
                   "--description", "SKERRYMOOR security group of box web", "--output", "json"}));
  std::string groupId = sg["GroupId"];
  ASSERT_EQ(Run("aws", with({"ec2", "authorize-security-group-ingress", "--group-id", groupId,
                             "--protocol", "tcp", "--port", "22", "--cidr", "0.0.0.0/0"}))
                .exitCode,
            0);
  // Adding the same ingress rule a second time exits 254.
  EXPECT_EQ(Run("aws", with({"ec2", "authorize-security-group-ingress", "--group-id", groupId,
                             "--protocol", "tcp", "--port", "22", "--cidr", "0.0.0.0/0"}))
                .exitCode,
            254);
  std::string ami =
      Run("aws",
          with({"ec2", "describe-images", "--owners", "099720109477", "--filters",
                "Name=name,Values=ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-*",
                "Name=state,Values=available", "--query",
                "sort_by(Images, &CreationDate)[-1].ImageId", "--output", "text"}))
          .out;
  // Text output ends with a newline, removed here so the id can be passed on as an argument.
  ami.pop_back();
  EXPECT_EQ(Run("aws", with({"ec2", "describe-images", "--image-ids", ami, "--query",
                             "Images[0].Architecture", "--output", "text"}))
                .out,
            "arm64\n");
  std::string tags =
      R"([{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"web"},{"Key":"ManagedBy","Value":"SKERRYMOOR"}]}])";
  // The image is arm64, so the x86 type t3.micro exits 254 while t4g.small below is accepted.
  auto mismatch =
      Run("aws", with({"ec2", "run-instances", "--image-id", ami, "--instance-type", "t3.micro",
                       "--key-name", "skerrymoor-key", "--security-group-ids", groupId, "--count",
                       "1", "--tag-specifications", tags, "--output", "json"}));
  EXPECT_EQ(mismatch.exitCode, 254);
  json run = RunJson(
      "aws", with({"ec2", "run-instances", "--image-id", ami, "--instance-type", "t4g.small",
                   "--key-name", "skerrymoor-key", "--security-group-ids", groupId, "--count", "1",
                   "--tag-specifications", tags, "--output", "json"}));
  std::string id = run["Instances"][0]["InstanceId"];
  auto list = [&] {
    return RunJson(
        "aws", with({"ec2", "describe-instances", "--query", kAwsListQuery, "--output", "json"}));
  };
  // Right after launch the instance is "pending" with no public address. The next listing shows it
  // "running" in eu-west-2a, and each further listing steps through stopping and stopped.
  json first = list();
  EXPECT_EQ(first[0][0]["State"], "pending");
  EXPECT_TRUE(first[0][0]["PublicIpAddress"].is_null());
  json second = list();
  EXPECT_EQ(second[0][0]["State"], "running");
  EXPECT_EQ(second[0][0]["Name"], "web");
  EXPECT_EQ(second[0][0]["AvailabilityZone"], "eu-west-2a");
  ASSERT_EQ(Run("aws", with({"ec2", "stop-instances", "--instance-ids", id})).exitCode, 0);
  EXPECT_EQ(list()[0][0]["State"], "stopping");
  EXPECT_EQ(list()[0][0]["State"], "stopped");
  const std::vector<std::string> deleteGroup = {"ec2", "delete-security-group", "--group-id",
                                                groupId};
  // The group cannot be deleted while an instance still uses it, even a stopped one, so the error
  // is DependencyViolation.
  auto inUse = Run("aws", with(deleteGroup));
  EXPECT_EQ(inUse.exitCode, 254);
  EXPECT_NE(inUse.err.find("DependencyViolation"), std::string::npos) << inUse.err;
  ASSERT_EQ(Run("aws", with({"ec2", "terminate-instances", "--instance-ids", id})).exitCode, 0);
  // Termination also advances per listing, through shutting-down and terminated, until the
  // instance drops out of the listing. Starting it afterwards exits 254, and the group can now be
  // deleted.
  EXPECT_EQ(list()[0][0]["State"], "shutting-down");
  EXPECT_EQ(list()[0][0]["State"], "terminated");
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(Run("aws", with({"ec2", "start-instances", "--instance-ids", id})).exitCode, 254);
  EXPECT_EQ(Run("aws", with(deleteGroup)).exitCode, 0);
  EXPECT_EQ(Run("aws", with({"ec2", "describe-security-groups", "--group-ids", groupId})).exitCode,
            254);
}

TEST_F(CloudSimTest, HetznerCreateWithFirewallPowerAndDelete) {
  Scenario({{"hcloud", {{"servers", json::array()}}}});
  ASSERT_EQ(Run("hcloud", {"ssh-key", "create", "--name", "skerrymoor", "--public-key",
                           "ssh-ed25519 AAAA me"})
                .exitCode,
            0);
  ASSERT_EQ(Run("hcloud", {"firewall", "create", "--name", "skerrymoor-web-fw"}).exitCode, 0);
  // Port 22 and port 80, each open to all IPv4 and IPv6 sources, so the firewall list shows
  // exactly two rules.
  for (const char* port : {"22", "80"}) {
    EXPECT_EQ(Run("hcloud",
                  {"firewall", "add-rule", "skerrymoor-web-fw", "--direction", "in", "--protocol",
                   "tcp", "--port", port, "--source-ips", "0.0.0.0/0", "--source-ips", "::/0"})
                  .exitCode,
              0);
  }
  // An SSH key name that does not exist is reported as a failed lookup by fingerprint.
  auto unknownKey = Run("hcloud", {"server", "create", "--name", "web", "--type", "cx22", "--image",
                                   "debian-12", "--ssh-key", "nobody"});
  EXPECT_NE(unknownKey.err.find("lookup SSH key by fingerprint"), std::string::npos);
  // cax11 with ubuntu-24.04 gives an ARM image. The listing reports the server "initializing" with
  // its label and location, then "running".
  auto created =
      Run("hcloud", {"server", "create", "--name", "web", "--type", "cax11", "--image",
                     "ubuntu-24.04", "--location", "nbg1", "--ssh-key", "skerrymoor", "--firewall",
                     "skerrymoor-web-fw", "--label", "ManagedBy=SKERRYMOOR"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  auto servers = [&] { return RunJson("hcloud", {"server", "list", "-o", "json"}); };
  json first = servers();
  EXPECT_EQ(first[0]["status"], "initializing");
  EXPECT_EQ(first[0]["image"]["architecture"], "arm");
  EXPECT_EQ(first[0]["labels"]["ManagedBy"], "SKERRYMOOR");
  EXPECT_EQ(first[0]["location"]["name"], "nbg1");
  EXPECT_EQ(servers()[0]["status"], "running");
  EXPECT_EQ(RunJson("hcloud", {"firewall", "list", "-o", "json"})[0]["rules"].size(), 2u);
  // Power off steps through "stopping" to "off" on later listings. After delete the list prints
  // "[]", and a second delete exits 1.
  ASSERT_EQ(Run("hcloud", {"server", "poweroff", "web"}).exitCode, 0);
  EXPECT_EQ(servers()[0]["status"], "stopping");
  EXPECT_EQ(servers()[0]["status"], "off");
  ASSERT_EQ(Run("hcloud", {"server", "poweron", "web"}).exitCode, 0);
  ASSERT_EQ(Run("hcloud", {"server", "delete", "web"}).exitCode, 0);
  EXPECT_EQ(Run("hcloud", {"server", "list", "-o", "json"}).out, "[]\n");
  EXPECT_EQ(Run("hcloud", {"server", "delete", "web"}).exitCode, 1);
}

TEST_F(CloudSimTest, HetznerOldVersionShapes) {
  // Sets the version to "1.30.3" to get the older output shapes.
  Scenario({{"hcloud", {{"version", "1.30.3"}, {"sshKeys", json::array()}}}});
  // In these shapes an empty SSH key list prints null instead of [], a server's location sits
  // under its datacenter, and images carry no architecture.
  EXPECT_EQ(Run("hcloud", {"ssh-key", "list", "-o", "json"}).out, "null\n");
  json servers = RunJson("hcloud", {"server", "list", "-o", "json"});
  EXPECT_FALSE(servers[0].contains("location"));
  EXPECT_EQ(servers[0]["datacenter"]["location"]["name"], "fsn1");
  EXPECT_FALSE(servers[0]["server_type"].contains("architecture"));
  json images = RunJson("hcloud", {"image", "list", "-o", "json", "--type", "system"});
  EXPECT_EQ(images[0]["deprecated"], "0001-01-01T00:00:00Z");
  EXPECT_FALSE(images[0].contains("architecture"));
  // Creating by image name fails on architecture for the ARM type, while giving the numeric image
  // id succeeds.
  auto byName = Run("hcloud", {"server", "create", "--name", "arm", "--type", "cax11", "--image",
                               "ubuntu-24.04"});
  EXPECT_NE(byName.err.find("image has incompatible architecture"), std::string::npos);
  EXPECT_EQ(Run("hcloud",
                {"server", "create", "--name", "arm", "--type", "cax11", "--image", "161547270"})
                .exitCode,
            0);
  // This version does not know --token-from-env. Without it, context create reads the token from a
  // terminal, and with a pipe as stdin it fails with "inappropriate ioctl for device".
  auto fromEnv = Run("hcloud", {"context", "create", "x", "--token-from-env"},
                     {{"HCLOUD_TOKEN", std::string(64, 'a')}});
  EXPECT_EQ(fromEnv.err, "hcloud: unknown flag: --token-from-env\n");
  auto piped = Run("hcloud", {"context", "create", "x"});
  EXPECT_NE(piped.err.find("inappropriate ioctl for device"), std::string::npos);
}

TEST_F(CloudSimTest, AwsBeforeLoginExistedRefusesIt) {
  // At version 2.31.5, login is not a known command, so aws exits 252 with "Invalid choice".
  Scenario({{"aws", {{"version", "2.31.5"}}}});
  auto r = Run("aws", {"login"});
  EXPECT_EQ(r.exitCode, 252);
  EXPECT_NE(r.err.find("Invalid choice"), std::string::npos);
}

TEST_F(CloudSimTest, VultrListsComeInPagesJoinedByTheCursor) {
  std::vector<std::string> ids;
  std::string cursor;
  int pages = 0;
  // Pages of at most four plans, joined through meta.links.next until it is empty. The page cap of
  // 10 stops a cursor that never ends from looping forever.
  do {
    std::vector<std::string> args = {"plans", "list", "--per-page", "4", "--output", "json"};
    if (!cursor.empty()) {
      args.push_back("--cursor=" + cursor);
    }
    json page = RunJson("vultr-cli", args);
    ASSERT_LE(page["plans"].size(), 4u);
    for (const auto& plan : page["plans"]) {
      ids.push_back(plan["id"]);
    }
    cursor = page["meta"]["links"]["next"];
    ASSERT_LT(++pages, 10);
  } while (!cursor.empty());
  // 15 plans at four per page give four pages, 4 + 4 + 4 + 3.
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(ids.size(), 15u);
  EXPECT_EQ(ids.front(), "vc2-1c-0.5gb");
  EXPECT_EQ(ids.back(), "voc-c-2c-4gb-50s");
  // An unknown cursor given as a separate argument fails with exit 1.
  EXPECT_EQ(Run("vultr-cli", {"plans", "list", "--cursor", "bogus", "--output", "json"}).exitCode,
            1);
}

TEST_F(CloudSimTest, VultrCreateWithFirewallGroupThenPowerAndDelete) {
  Scenario({{"vultr", {{"instances", json::array()}}}});
  json key = RunJson("vultr-cli", {"ssh-key", "create", "--name", "skerrymoor", "--key",
                                   "ssh-ed25519 AAAA me", "--output", "json"});
  json group = RunJson("vultr-cli", {"firewall", "group", "create", "--description",
                                     "skerrymoor-web-fw", "--output", "json"});
  std::string groupId = group["firewall_group"]["id"];
  // A CIDR in --subnet is refused with exit 1. The same rule given as a bare address with --size 0
  // is accepted.
  auto cidr = Run("vultr-cli", {"firewall", "rule", "create", "--id", groupId, "--protocol", "tcp",
                                "--port", "22", "--subnet", "0.0.0.0/0", "--ip-type", "v4"});
  EXPECT_EQ(cidr.exitCode, 1);
  EXPECT_EQ(
      Run("vultr-cli", {"firewall", "rule", "create", "--id", groupId, "--protocol", "tcp",
                        "--port", "22", "--subnet", "0.0.0.0", "--size", "0", "--ip-type", "v4"})
          .exitCode,
      0);
  // A file path passed as --script-id is refused as an invalid startup script. The script has to
  // go through --userdata instead.
  auto scriptPath =
      Run("vultr-cli", {"instance", "create", "--label", "web", "--region", "ams", "--plan",
                        "vc2-1c-1gb", "--os", "2136", "--tags", "SKERRYMOOR", "--output", "json",
                        "--script-id", "/tmp/skerrymoor-init-1.sh"});
  EXPECT_NE(scriptPath.err.find("Invalid startup script"), std::string::npos);
  // vdc-2c-8gb in syd is refused as not available in that region.
  auto wrongRegion = Run("vultr-cli", {"instance", "create", "--label", "web", "--region", "syd",
                                       "--plan", "vdc-2c-8gb", "--os", "2136", "--output", "json"});
  EXPECT_NE(wrongRegion.err.find("not available in the selected region"), std::string::npos);
  json created = RunJson("vultr-cli", {"instance",
                                       "create",
                                       "--label",
                                       "web",
                                       "--region",
                                       "ams",
                                       "--plan",
                                       "vc2-1c-1gb",
                                       "--os",
                                       "2136",
                                       "--tags",
                                       "SKERRYMOOR",
                                       "--output",
                                       "json",
                                       "--ssh-keys",
                                       key["ssh_key"]["id"],
                                       "--firewall-group",
                                       groupId,
                                       "--userdata",
                                       "#!/bin/sh\necho hi\n"});
  std::string id = created["instance"]["id"];
  // Lists instances and returns the first one. Each call is a listing, so it also moves the new
  // instance from "pending" to "active", with a real address in place of 0.0.0.0.
  auto instance = [&] {
    return RunJson("vultr-cli", {"instance", "list", "--output", "json"})["instances"][0];
  };
  EXPECT_EQ(instance()["status"], "pending");
  json settled = instance();
  EXPECT_EQ(settled["status"], "active");
  EXPECT_NE(settled["main_ip"], "0.0.0.0");
  // Stopping changes power_status to "stopped". After delete, a second delete of the same id exits
  // 1.
  ASSERT_EQ(Run("vultr-cli", {"instance", "stop", id}).exitCode, 0);
  EXPECT_EQ(instance()["power_status"], "stopped");
  ASSERT_EQ(Run("vultr-cli", {"instance", "start", id}).exitCode, 0);
  ASSERT_EQ(Run("vultr-cli", {"instance", "delete", id}).exitCode, 0);
  EXPECT_EQ(Run("vultr-cli", {"instance", "delete", id}).exitCode, 1);
}

// While "listingError" is set, gcloud's compute listings answer as the real
// tool does when the API fails some requests: the warning and the message on
// standard error, an empty listing in the asked format, exit 0.
TEST_F(CloudSimTest, GcloudListingErrorIsAPartialFailure) {
  const std::string message = "Required 'compute.instances.list' permission for 'projects/x'";
  Scenario({{"gcloud", {{"listingError", message}}}});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The empty answer follows the requested format: "[]\n" for JSON and "" for a value format.
  const std::vector<Case> cases = {
      {{"compute", "instances", "list", "--format=json", "--project", "skerrymoor-demo"}, "[]\n"},
      {{"compute", "machine-types", "list", "--zones", "us-central1-a", "--format=json", "--quiet",
        "--project", "skerrymoor-demo"},
       "[]\n"},
      {{"compute", "images", "list", "--project", "debian-cloud", "--no-standard-images",
        "--filter", "family:debian AND status=READY", "--format=value(family)"},
       ""},
  };
  for (const auto& c : cases) {
    auto r = Run("gcloud", c.args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    // The warning, the message and a blank line all go to standard error, while the exit code
    // stays 0.
    EXPECT_EQ(r.err, "WARNING: Some requests did not succeed.\n - " + message + "\n\n");
  }
  // Commands that are not listings are left alone.
  EXPECT_EQ(Run("gcloud", {"compute", "zones", "list", "--filter", "region:(europe-west1)",
                           "--format=value(name)", "--quiet", "--project", "skerrymoor-demo"})
                .exitCode,
            0);
}

TEST_F(CloudSimTest, FaultsFailOrDelayMatchingCommandsAndCountDown) {
  // The az fault fails the first matching run with exit 1 and the given stderr, and times 1 uses
  // it up after one run. The hcloud fault has no times, so each match is delayed by 50 ms and then
  // answered normally.
  Scenario(
      {{"faults", json::array({{{"tool", "az"},
                                {"match", "vm list"},
                                {"exitCode", 1},
                                {"stderr", "ERROR: simulated outage"},
                                {"times", 1}},
                               {{"tool", "hcloud"}, {"match", "server list"}, {"delayMs", 50}}})}});
  auto failed = Run("az", {"vm", "list", "-d", "-o", "json"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "ERROR: simulated outage");
  EXPECT_EQ(Run("az", {"vm", "list", "-d", "-o", "json"}).exitCode, 0);    // used up
  EXPECT_EQ(Run("hcloud", {"server", "list", "-o", "json"}).exitCode, 0);  // delayed, then answered
  // All three runs are logged in order, including the failed one, each with its tool and
  // arguments.
  json calls = State()["calls"];
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2]["tool"], "hcloud");
  EXPECT_EQ(calls[2]["args"], json({"server", "list", "-o", "json"}));
}

// A crash mid-answer and a huge answer: the partial output arrives, then the
// signal ends the run; `repeat` multiplies standard output.
TEST_F(CloudSimTest, FaultsDieBySignalAfterPartialOutputAndRepeatTheirOutput) {
  // The hcloud fault writes a cut-off JSON fragment and a panic line, then dies by signal 9 once.
  // The vultr-cli fault writes its ten-character text 100000 times, which is 1,000,000 bytes.
  Scenario({{"faults", json::array({{{"tool", "hcloud"},
                                     {"match", "server list"},
                                     {"stdout", "[{\"id\": 1, \"na"},
                                     {"stderr", "panic: simulated"},
                                     {"signal", 9},
                                     {"times", 1}},
                                    {{"tool", "vultr-cli"},
                                     {"match", "instance list"},
                                     {"exitCode", 0},
                                     {"stdout", "0123456789"},
                                     {"repeat", 100000}}})}});
  auto crashed = Run("hcloud", {"server", "list", "-o", "json"});
  // A death by signal is reported as 128 plus the signal number, 128 + 9 = 137, with the partial
  // output still delivered.
  EXPECT_EQ(crashed.exitCode, 128 + 9);
  EXPECT_EQ(crashed.out, "[{\"id\": 1, \"na");
  EXPECT_EQ(crashed.err, "panic: simulated");
  EXPECT_EQ(Run("hcloud", {"server", "list", "-o", "json"}).exitCode, 0);  // used up
  auto huge = Run("vultr-cli", {"instance", "list", "--output", "json"});
  EXPECT_EQ(huge.exitCode, 0);
  ASSERT_EQ(huge.out.size(), 1000000u);
  // The last ten bytes at offset 999990 must be the full text, so the whole output arrived without
  // loss.
  EXPECT_EQ(huge.out.substr(999990), "0123456789");
}

TEST_F(CloudSimTest, ParallelRunsKeepEveryUpdate) {
  std::vector<std::future<platform::ProcessResult>> runs;
  // Eight runs start at once, each creating a key with its own name and key text, all against the
  // same state file.
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i] {
      return Run("hcloud", {"ssh-key", "create", "--name", "k" + std::to_string(i), "--public-key",
                            "ssh-ed25519 AAAA" + std::to_string(i)});
    }));
  }
  for (auto& r : runs) {
    EXPECT_EQ(r.get().exitCode, 0);
  }
  // All eight keys must be in the state, so no concurrent run may overwrite another's update.
  EXPECT_EQ(State()["hcloud"]["sshKeys"].size(), 8u);
}

}  // namespace
}  // namespace skerrymoor::cloudsim
