// The built-in world. Prices are close to the providers' public list prices
// (late 2024), so that the market shows plausible figures.
#include <cstdio>
#include <string>

#include "cloudsim/cli.h"
#include "cloudsim/state.h"

namespace skerrymoor::cloudsim {
namespace {

// Formats v with ten fixed decimals and returns the text, so prices built with it are stored as
// JSON strings rather than numbers. For example, Price(4.59) gives "4.5900000000". The 40-byte
// buffer holds any value with fewer than about 28 integer digits; past that, snprintf cuts the
// text short instead of writing beyond the buffer.
std::string Price(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10f", v);
  return buf;
}

// Builds the az member of the state: a signed-in user with two subscriptions, a location table, a
// size table with hourly prices as plain numbers, an image table, and one resource group holding
// one running VM. Several string fields point at entries in other tables by value. Editing one
// table can leave another referring to a name or id that no longer exists.
Json SeedAz() {
  Json az;
  az["signedIn"] = true;
  az["user"] = "sim.user@example.com";
  az["tenantId"] = "72f988bf-0000-4000-8000-00000000c0de";
  az["subscriptions"] = Json::array({
      Json{{"id", "5b1e6d1c-0000-4000-8000-000000000001"},
           {"name", "Simulated Pay-As-You-Go"},
           {"state", "Enabled"}},
      Json{{"id", "5b1e6d1c-0000-4000-8000-000000000002"},
           {"name", "Simulated Visual Studio Enterprise"},
           {"state", "Enabled"}},
  });
  // The current subscription is held by id and must equal one of the ids above. The id is written
  // out again rather than read from the array, so changing the first subscription's id also means
  // changing it here, in the resource group and in the VM.
  az["currentSubscription"] = "5b1e6d1c-0000-4000-8000-000000000001";
  // A local row type used only for the table below. Each row becomes one object with name,
  // displayName, geography, latitude and longitude, in that member order.
  struct Loc {
    const char* name;
    const char* display;
    const char* geo;
    double lat, lon;
  };
  const Loc locs[] = {
      {"eastus", "East US", "United States", 37.3719, -79.8164},
      {"eastus2", "East US 2", "United States", 36.6681, -78.3889},
      {"westus2", "West US 2", "United States", 47.233, -119.852},
      {"centralus", "Central US", "United States", 41.5908, -93.6208},
      {"canadacentral", "Canada Central", "Canada", 43.653, -79.383},
      {"brazilsouth", "Brazil South", "Brazil", -23.55, -46.633},
      {"westeurope", "West Europe", "Europe", 52.3667, 4.9},
      {"northeurope", "North Europe", "Europe", 53.3478, -6.2597},
      {"uksouth", "UK South", "United Kingdom", 50.941, -0.799},
      {"germanywestcentral", "Germany West Central", "Germany", 50.110924, 8.682127},
      {"swedencentral", "Sweden Central", "Sweden", 60.67488, 17.14127},
      {"southeastasia", "Southeast Asia", "Asia Pacific", 1.283, 103.833},
      {"japaneast", "Japan East", "Japan", 35.68, 139.77},
      {"australiaeast", "Australia East", "Australia", -33.86, 151.2094},
      {"centralindia", "Central India", "India", 18.5822, 73.9197},
  };
  // The member is set to an empty array before the loop so that push_back appends to an array.
  // Rows come out in table order because the ordered Json type keeps insertion order.
  az["locations"] = Json::array();
  for (const auto& l : locs) {
    az["locations"].push_back(Json{{"name", l.name},
                                   {"displayName", l.display},
                                   {"geography", l.geo},
                                   {"latitude", l.lat},
                                   {"longitude", l.lon}});
  }
  // Size rows give cores, memory in MB and an hourly price. The price goes into pricePerHour as a
  // JSON number, unlike the hcloud prices further down, which pass through Price and become
  // strings.
  struct Size {
    const char* name;
    int cores;
    int mem;
    double price;
  };
  const Size sizes[] = {
      {"Standard_B1s", 1, 1024, 0.0104},      {"Standard_B1ms", 1, 2048, 0.0207},
      {"Standard_B2s", 2, 4096, 0.0416},      {"Standard_B2ms", 2, 8192, 0.0832},
      {"Standard_B4ms", 4, 16384, 0.166},     {"Standard_B8ms", 8, 32768, 0.333},
      {"Standard_B2pts_v2", 2, 1024, 0.0084}, {"Standard_B2ats_v2", 2, 1024, 0.0094},
      {"Standard_D2s_v5", 2, 8192, 0.096},    {"Standard_D4s_v5", 4, 16384, 0.192},
      {"Standard_D8s_v5", 8, 32768, 0.384},   {"Standard_D16s_v5", 16, 65536, 0.768},
      {"Standard_D2as_v5", 2, 8192, 0.086},   {"Standard_D4as_v5", 4, 16384, 0.172},
      {"Standard_D2ps_v5", 2, 8192, 0.077},   {"Standard_D4ps_v5", 4, 16384, 0.154},
      {"Standard_D2pls_v5", 2, 4096, 0.068},  {"Standard_E2ps_v5", 2, 16384, 0.101},
      {"Standard_E2s_v5", 2, 16384, 0.126},   {"Standard_E4s_v5", 4, 32768, 0.252},
      {"Standard_E8s_v5", 8, 65536, 0.504},   {"Standard_F2s_v2", 2, 4096, 0.085},
      {"Standard_F4s_v2", 4, 8192, 0.169},    {"Standard_F8s_v2", 8, 16384, 0.338},
      {"Standard_NC6s_v3", 6, 114688, 3.06},  {"Standard_NC4as_T4_v3", 4, 28672, 0.526},
      {"Standard_A1_v2", 1, 2048, 0.043},     {"Standard_A2_v2", 2, 4096, 0.091},
      {"Standard_L8s_v3", 8, 65536, 0.624},   {"Standard_M8ms", 8, 224000, 2.2},
  };
  // One object per size row, in table order, so the first size listed is always Standard_B1s.
  az["sizes"] = Json::array();
  for (const auto& s : sizes) {
    az["sizes"].push_back(Json{{"name", s.name},
                               {"numberOfCores", s.cores},
                               {"memoryInMB", s.mem},
                               {"pricePerHour", s.price}});
  }
  // GPU sizes are not sold everywhere.
  az["unavailableSizes"] = Json{{"brazilsouth", {"Standard_NC6s_v3", "Standard_NC4as_T4_v3"}},
                                {"swedencentral", {"Standard_NC6s_v3"}}};
  // Image rows carry a URN, an alias and an architecture. An empty alias marks an image reachable
  // only by its full URN. The empty string is still written, so every image object has the same
  // three members.
  struct Img {
    const char* urn;
    const char* alias;
    const char* arch;
  };
  const Img images[] = {
      {"Canonical:0001-com-ubuntu-server-jammy:22_04-lts-gen2:latest", "Ubuntu2204", "x64"},
      {"Canonical:ubuntu-24_04-lts:server:latest", "Ubuntu2404", "x64"},
      {"Debian:debian-11:11-backports-gen2:latest", "Debian11", "x64"},
      {"OpenLogic:CentOS:8_5-gen2:latest", "CentOS85Gen2", "x64"},
      {"SUSE:opensuse-leap-15-4:gen2:latest", "OpenSuseLeap154Gen2", "x64"},
      {"RedHat:RHEL:8-lvm-gen2:latest", "RHELRaw8LVMGen2", "x64"},
      {"SUSE:sles-15-sp5:gen2:latest", "SuseSles15SP5", "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2022-datacenter-g2:latest", "Win2022Datacenter",
       "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2022-datacenter-azure-edition-core:latest",
       "Win2022AzureEditionCore", "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2019-datacenter-gensecond:latest", "Win2019Datacenter",
       "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2016-datacenter-gensecond:latest", "Win2016Datacenter",
       "x64"},
      {"Canonical:0001-com-ubuntu-server-jammy:22_04-lts:latest", "", "x64"},
      {"Canonical:0001-com-ubuntu-server-jammy:22_04-lts-arm64:latest", "", "Arm64"},
      {"Canonical:ubuntu-24_04-lts:server-arm64:latest", "", "Arm64"},
      {"Canonical:0001-com-ubuntu-server-focal:20_04-lts:latest", "", "x64"},
      {"Debian:debian-11:11:latest", "", "x64"},
      {"Debian:debian-12:12:latest", "", "x64"},
      {"Debian:debian-12:12-arm64:latest", "", "Arm64"},
      {"RedHat:RHEL:9-lvm:latest", "", "x64"},
      {"RedHat:RHEL:8-lvm:latest", "", "x64"},
      {"OpenLogic:CentOS:8_5:latest", "", "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2022-Datacenter:latest", "", "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2019-Datacenter:latest", "", "x64"},
      {"MicrosoftWindowsServer:WindowsServer:2016-Datacenter:latest", "", "x64"},
      {"MicrosoftWindowsDesktop:Windows-11:win11-22h2-pro:latest", "", "x64"},
      {"MicrosoftWindowsDesktop:Windows-10:win10-22h2-pro-g2:latest", "", "x64"},
      {"Kali-Linux:kali-linux:kali-2023-3:latest", "", "x64"},
  };
  // The alias lands in urnAlias even when empty, so code reading this table cannot tell an aliased
  // image by the member's presence, only by its value.
  az["images"] = Json::array();
  for (const auto& i : images) {
    az["images"].push_back(Json{{"urn", i.urn}, {"urnAlias", i.alias}, {"architecture", i.arch}});
  }
  // The tag value equals the VM's name below, and the group's location and subscription match the
  // VM's. The VM points back through resourceGroup, so renaming either side needs the other
  // changed too.
  az["resourceGroups"] = Json::array({Json{{"name", "rg-demo-azure-1"},
                                           {"location", "westeurope"},
                                           {"subscription", "5b1e6d1c-0000-4000-8000-000000000001"},
                                           {"tags", {{"skerrymoor-box", "demo-azure-1"}}}}});
  // The seeded VM uses values present in the tables above: vmSize Standard_B2s, the westeurope
  // location and the Ubuntu 24.04 URN from images. publicIps and privateIps are single strings
  // rather than arrays, and openPorts starts with port 22 only.
  az["vms"] = Json::array({Json{{"name", "demo-azure-1"},
                                {"resourceGroup", "rg-demo-azure-1"},
                                {"location", "westeurope"},
                                {"vmSize", "Standard_B2s"},
                                {"image", "Canonical:ubuntu-24_04-lts:server:latest"},
                                {"powerState", "VM running"},
                                {"publicIps", "20.31.77.140"},
                                {"privateIps", "10.0.0.4"},
                                {"adminUsername", "azureuser"},
                                {"openPorts", Json::array({22})},
                                {"subscription", "5b1e6d1c-0000-4000-8000-000000000001"}}});
  return az;
}

// Builds the gcloud member: an account with two projects, of which the active one is the first and
// only that one is listed in computeEnabled. It adds regions with generated zones, machine types,
// images, one running instance and an empty firewall rule list.
Json SeedGcloud() {
  Json g;
  g["signedIn"] = true;
  g["account"] = "sim.user@example.com";
  g["project"] = "skerrymoor-demo";
  g["projects"] = Json::array({
      Json{{"projectId", "skerrymoor-demo"},
           {"name", "Skerrymoor Demo"},
           {"projectNumber", "418276420911"}},
      Json{{"projectId", "sim-sandbox-4711"},
           {"name", "Sandbox"},
           {"projectNumber", "733150023447"}},
  });
  // Holds project ids, not names; the sandbox project is left out, so the two projects start in
  // different states.
  g["computeEnabled"] = Json::array({"skerrymoor-demo"});
  // Each character of zones is one zone suffix, so the string's length is the region's zone count.
  struct Region {
    const char* name;
    const char* zones;
  };
  const Region regions[] = {
      {"us-central1", "abcf"},
      {"us-east1", "bcd"},
      {"us-east4", "abc"},
      {"us-west1", "abc"},
      {"northamerica-northeast1", "abc"},
      {"southamerica-east1", "abc"},
      {"europe-west1", "bcd"},
      {"europe-west2", "abc"},
      {"europe-west3", "abc"},
      {"europe-west4", "abc"},
      {"europe-north1", "abc"},
      {"asia-east1", "abc"},
      {"asia-northeast1", "abc"},
      {"asia-southeast1", "abc"},
      {"asia-south1", "abc"},
      {"australia-southeast1", "abc"},
  };
  g["regions"] = Json::array();
  for (const auto& r : regions) {
    Json zones = Json::array();
    // Walks the C string up to its terminating NUL, appending the region name, a dash and the
    // letter. For example, {"us-central1", "abcf"} becomes us-central1-a, us-central1-b,
    // us-central1-c and us-central1-f. An empty string would give an empty zones array.
    for (const char* z = r.zones; *z; ++z) {
      zones.push_back(std::string(r.name) + "-" + *z);
    }
    g["regions"].push_back(Json{{"name", r.name}, {"zones", zones}});
  }
  // Machine type rows give guest CPUs, memory in MB and a shared-core flag. The flag is true only
  // for e2-micro, e2-small and e2-medium.
  struct Type {
    const char* name;
    int cpus;
    int memMb;
    bool shared;
  };
  const Type types[] = {
      {"e2-micro", 2, 1024, true},           {"e2-small", 2, 2048, true},
      {"e2-medium", 2, 4096, true},          {"e2-standard-2", 2, 8192, false},
      {"e2-standard-4", 4, 16384, false},    {"e2-standard-8", 8, 32768, false},
      {"e2-standard-16", 16, 65536, false},  {"e2-highmem-2", 2, 16384, false},
      {"e2-highmem-4", 4, 32768, false},     {"e2-highcpu-2", 2, 2048, false},
      {"e2-highcpu-4", 4, 4096, false},      {"n1-standard-1", 1, 3840, false},
      {"n1-standard-2", 2, 7680, false},     {"n1-standard-4", 4, 15360, false},
      {"n1-standard-8", 8, 30720, false},    {"n1-highmem-2", 2, 13312, false},
      {"n2-standard-2", 2, 8192, false},     {"n2-standard-4", 4, 16384, false},
      {"n2-standard-8", 8, 32768, false},    {"n2d-standard-2", 2, 8192, false},
      {"n2d-standard-4", 4, 16384, false},   {"t2a-standard-1", 1, 4096, false},
      {"t2a-standard-2", 2, 8192, false},    {"t2a-standard-4", 4, 16384, false},
      {"c2-standard-4", 4, 16384, false},    {"c2-standard-8", 8, 32768, false},
      {"c2d-standard-2", 2, 8192, false},    {"c3-standard-4", 4, 16384, false},
      {"m1-megamem-96", 96, 1468006, false}, {"a2-highgpu-1g", 12, 87040, false},
      {"g2-standard-4", 4, 16384, false},
  };
  // Each row becomes an object with name, guestCpus, memoryMb and isSharedCpu. The seeded
  // instance's machine type must stay in this table.
  g["machineTypes"] = Json::array();
  for (const auto& t : types) {
    g["machineTypes"].push_back(Json{
        {"name", t.name}, {"guestCpus", t.cpus}, {"memoryMb", t.memMb}, {"isSharedCpu", t.shared}});
  }
  // Arm machines exist only in a few regions.
  g["regionalTypes"] = Json{{"t2a-", {"us-central1", "europe-west4", "asia-southeast1"}}};
  // Image rows give the owning project, the image name, its family and an architecture spelled
  // X86_64 or ARM64. These spellings differ from the other seeds' architecture strings.
  struct Image {
    const char* project;
    const char* name;
    const char* family;
    const char* arch;
  };
  const Image images[] = {
      {"ubuntu-os-cloud", "ubuntu-2404-noble-amd64-v20241115", "ubuntu-2404-lts-amd64", "X86_64"},
      {"ubuntu-os-cloud", "ubuntu-2404-noble-arm64-v20241115", "ubuntu-2404-lts-arm64", "ARM64"},
      {"ubuntu-os-cloud", "ubuntu-2204-jammy-v20241119", "ubuntu-2204-lts", "X86_64"},
      {"ubuntu-os-cloud", "ubuntu-2204-jammy-arm64-v20241119", "ubuntu-2204-lts-arm64", "ARM64"},
      {"ubuntu-os-cloud", "ubuntu-2004-focal-v20241115", "ubuntu-2004-lts", "X86_64"},
      {"ubuntu-os-cloud", "ubuntu-pro-2204-jammy-v20241119", "ubuntu-pro-2204-lts", "X86_64"},
      {"debian-cloud", "debian-12-bookworm-v20241112", "debian-12", "X86_64"},
      {"debian-cloud", "debian-12-bookworm-arm64-v20241112", "debian-12-arm64", "ARM64"},
      {"debian-cloud", "debian-11-bullseye-v20241112", "debian-11", "X86_64"},
      {"centos-cloud", "centos-stream-9-v20241112", "centos-stream-9", "X86_64"},
      {"rocky-linux-cloud", "rocky-linux-9-v20241112", "rocky-linux-9", "X86_64"},
      {"rocky-linux-cloud", "rocky-linux-8-v20241112", "rocky-linux-8", "X86_64"},
      {"rhel-cloud", "rhel-9-v20241112", "rhel-9", "X86_64"},
      {"windows-cloud", "windows-server-2022-dc-v20241115", "windows-2022", "X86_64"},
      {"windows-cloud", "windows-server-2019-dc-v20241115", "windows-2019", "X86_64"},
  };
  // Every image is written with status READY; nothing in the table sets another status.
  g["images"] = Json::array();
  for (const auto& i : images) {
    g["images"].push_back(Json{{"project", i.project},
                               {"name", i.name},
                               {"family", i.family},
                               {"architecture", i.arch},
                               {"status", "READY"}});
  }
  // The instance's zone us-central1-a is one of the generated zones, and e2-medium is in the
  // machine type table. Its image member holds a family name from the image table, not an image
  // name.
  g["instances"] = Json::array({Json{{"name", "demo-gcp-1"},
                                     {"zone", "us-central1-a"},
                                     {"machineType", "e2-medium"},
                                     {"status", "RUNNING"},
                                     {"natIP", "34.121.40.17"},
                                     {"project", "skerrymoor-demo"},
                                     {"image", "ubuntu-2204-lts"},
                                     {"tags", Json::array()}}});
  // Starts empty, so any firewall rule present later was added after seeding.
  g["firewallRules"] = Json::array();
  return g;
}

// Builds the aws member: account, configured region and region list, instance types with
// architecture lists and hourly prices, price multipliers keyed by region prefix, image name
// templates with version stamps, empty key pair and security group maps, and one running instance.
Json SeedAws() {
  Json a;
  a["signedIn"] = true;
  a["version"] = "2.32.0";
  a["account"] = "123456789012";
  a["configRegion"] = "us-east-1";
  a["regions"] = Json::array({"us-east-1", "us-east-2", "us-west-1", "us-west-2", "ca-central-1",
                              "sa-east-1", "eu-west-1", "eu-west-2", "eu-central-1", "eu-north-1",
                              "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ap-south-1"});
  // arch holds one or more architecture names separated by single spaces; the loop below splits it
  // into an array.
  struct Type {
    const char* name;
    int vcpu;
    int mib;
    const char* arch;
    double price;
  };
  const Type types[] = {
      {"t3.nano", 2, 512, "x86_64", 0.0052},       {"t3.micro", 2, 1024, "x86_64", 0.0104},
      {"t3.small", 2, 2048, "x86_64", 0.0208},     {"t3.medium", 2, 4096, "x86_64", 0.0416},
      {"t3.large", 2, 8192, "x86_64", 0.0832},     {"t3.xlarge", 4, 16384, "x86_64", 0.1664},
      {"t3a.micro", 2, 1024, "x86_64", 0.0094},    {"t3a.small", 2, 2048, "x86_64", 0.0188},
      {"t3a.medium", 2, 4096, "x86_64", 0.0376},   {"t2.micro", 1, 1024, "i386 x86_64", 0.0116},
      {"t2.small", 1, 2048, "i386 x86_64", 0.023}, {"t4g.nano", 2, 512, "arm64", 0.0042},
      {"t4g.micro", 2, 1024, "arm64", 0.0084},     {"t4g.small", 2, 2048, "arm64", 0.0168},
      {"t4g.medium", 2, 4096, "arm64", 0.0336},    {"m5.large", 2, 8192, "x86_64", 0.096},
      {"m5.xlarge", 4, 16384, "x86_64", 0.192},    {"m5.2xlarge", 8, 32768, "x86_64", 0.384},
      {"m6i.large", 2, 8192, "x86_64", 0.096},     {"m6i.xlarge", 4, 16384, "x86_64", 0.192},
      {"m6a.large", 2, 8192, "x86_64", 0.0864},    {"m6g.large", 2, 8192, "arm64", 0.077},
      {"m6g.xlarge", 4, 16384, "arm64", 0.154},    {"m7g.large", 2, 8192, "arm64", 0.0816},
      {"c5.large", 2, 4096, "x86_64", 0.085},      {"c5.xlarge", 4, 8192, "x86_64", 0.17},
      {"c6i.large", 2, 4096, "x86_64", 0.085},     {"c6g.large", 2, 4096, "arm64", 0.068},
      {"c7g.large", 2, 4096, "arm64", 0.0725},     {"r5.large", 2, 16384, "x86_64", 0.126},
      {"r6g.large", 2, 16384, "arm64", 0.1008},    {"g4dn.xlarge", 4, 16384, "x86_64", 0.526},
  };
  a["instanceTypes"] = Json::array();
  for (const auto& t : types) {
    // Splits t.arch on spaces: "i386 x86_64" gives ["i386", "x86_64"], and "x86_64" gives
    // ["x86_64"]. When no space is left, e is set to the string's size, the last piece is taken
    // and p moves past the end, which stops the loop. Two spaces in a row would give an empty
    // entry, and an empty arch string gives an empty array.
    Json archs = Json::array();
    std::string s = t.arch;
    for (size_t p = 0; p < s.size();) {
      size_t e = s.find(' ', p);
      if (e == std::string::npos) {
        e = s.size();
      }
      archs.push_back(s.substr(p, e - p));
      p = e + 1;
    }
    a["instanceTypes"].push_back(Json{{"name", t.name},
                                      {"vcpu", t.vcpu},
                                      {"mib", t.mib},
                                      {"architectures", archs},
                                      {"price", t.price}});
  }
  // Keys are prefixes of the region names above: ap-, eu-, sa- and ca- each match some regions,
  // while no key matches the us- regions. Each value stays a plain number.
  a["priceMultipliers"] = Json{{"ap-", 1.12}, {"eu-", 1.08}, {"sa-", 1.3}, {"ca-", 1.05}};
  // Image name templates; {v} is a version stamp (two per row, so "newest" matters).
  struct Image {
    // An owner account id kept as a string. alias is "amazon" only on the al2023 and amzn2 rows
    // and empty elsewhere.
    const char* owner;
    const char* alias;
    const char* name;
    const char* arch;
  };
  const Image images[] = {
      {"137112412989", "amazon", "al2023-ami-2023.6.{v}.0-kernel-6.1-x86_64", "x86_64"},
      {"137112412989", "amazon", "amzn2-ami-hvm-2.0.{v}.1-x86_64-gp2", "x86_64"},
      {"099720109477", "", "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-{v}",
       "x86_64"},
      {"099720109477", "", "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-amd64-server-{v}", "x86_64"},
      {"099720109477", "", "ubuntu/images/hvm-ssd/ubuntu-focal-20.04-amd64-server-{v}", "x86_64"},
      {"136693071363", "", "debian-12-amd64-{v}-1942", "x86_64"},
      {"136693071363", "", "debian-11-amd64-{v}-1942", "x86_64"},
      {"137112412989", "amazon", "al2023-ami-2023.6.{v}.0-kernel-6.1-arm64", "arm64"},
      {"137112412989", "amazon", "amzn2-ami-hvm-2.0.{v}.1-arm64-gp2", "arm64"},
      {"099720109477", "", "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-{v}",
       "arm64"},
      {"099720109477", "", "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-arm64-server-{v}", "arm64"},
      {"136693071363", "", "debian-12-arm64-{v}-1942", "arm64"},
      {"792107900819", "", "Rocky-9-EC2-Base-9.5-{v}.0-x86_64-hvm", "x86_64"},
      {"792107900819", "", "Rocky-8-EC2-Base-8.10-{v}.0-x86_64-hvm", "x86_64"},
      {"764336703387", "", "AlmaLinux OS 9.5.{v} x86_64", "x86_64"},
      {"125523088429", "", "Fedora-Cloud-Base-Generic-41-{v}.x86_64-hvm-us-east-1-gp3-0", "x86_64"},
  };
  // Templates are stored unexpanded, with the literal {v} still inside name, together with owner,
  // alias and architecture.
  a["imageTemplates"] = Json::array();
  for (const auto& i : images) {
    a["imageTemplates"].push_back(
        Json{{"owner", i.owner}, {"alias", i.alias}, {"name", i.name}, {"architecture", i.arch}});
  }
  // The two stamps are listed in this order; combined with the templates, they give two builds of
  // each image name.
  a["imageVersions"] = Json::array({"20241001", "20241115"});
  // keyPairs and securityGroups start as empty objects, not arrays like the list members of the
  // other seeds, so their entries are keyed by member name.
  a["keyPairs"] = Json::object();
  a["securityGroups"] = Json::object();
  // The seeded instance's imageName is the jammy amd64 template with {v} replaced by the second
  // imageVersions entry. Its type t3.micro is in the table, and its zone is region eu-west-1 plus
  // a letter. tags is an object keyed by tag name.
  a["instances"] = Json::array(
      {Json{{"id", "i-0a1b2c3d4e5f60718"},
            {"region", "eu-west-1"},
            {"zone", "eu-west-1a"},
            {"type", "t3.micro"},
            {"state", "running"},
            {"imageName", "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-amd64-server-20241115"},
            {"publicIp", "52.18.144.9"},
            {"privateIp", "172.31.20.11"},
            {"keyName", "skerrymoor-key"},
            {"tags", Json{{"Name", "demo-aws-1"}, {"ManagedBy", "SKERRYMOOR"}}}}});
  return a;
}

// Builds the hcloud member: a version, one named context with a token, locations, server types
// with per-location prices, images, empty key and firewall lists, and one running server. Unlike
// the other four seeds, it has no signedIn member; instead, the active context is named.
Json SeedHcloud() {
  Json h;
  h["version"] = "1.51.0";
  // The token is 64 repeated 'S' characters.
  h["contexts"] = Json::array({Json{{"name", "skerrymoor"}, {"token", std::string(64, 'S')}}});
  // Must equal the name of an entry in contexts, here the only one.
  h["activeContext"] = "skerrymoor";
  struct Loc {
    const char* name;
    const char* description;
    const char* country;
    const char* city;
    double lat, lon;
    const char* zone;
    const char* dc;
  };
  const Loc locs[] = {
      {"fsn1", "Falkenstein DC Park 1", "DE", "Falkenstein", 50.47612, 12.370071, "eu-central",
       "fsn1-dc14"},
      {"nbg1", "Nuremberg DC Park 1", "DE", "Nuremberg", 49.452102, 11.076665, "eu-central",
       "nbg1-dc3"},
      {"hel1", "Helsinki DC Park 1", "FI", "Helsinki", 60.169855, 24.938379, "eu-central",
       "hel1-dc2"},
      {"ash", "Ashburn, VA", "US", "Ashburn, VA", 39.045821, -77.487073, "us-east", "ash-dc1"},
      {"hil", "Hillsboro, OR", "US", "Hillsboro, OR", 45.54222, -122.951924, "us-west", "hil-dc1"},
      {"sin", "Singapore", "SG", "Singapore", 1.283333, 103.833333, "ap-southeast", "sin-dc1"},
  };
  h["locations"] = Json::array();
  // Location ids count from 1 in table order, so fsn1 is 1 and sin is 6. The same variable is
  // reset and reused for server type ids below.
  long id = 1;
  for (const auto& l : locs) {
    h["locations"].push_back(Json{{"id", id++},
                                  {"name", l.name},
                                  {"description", l.description},
                                  {"country", l.country},
                                  {"city", l.city},
                                  {"latitude", l.lat},
                                  {"longitude", l.lon},
                                  {"network_zone", l.zone},
                                  {"datacenter", l.dc}});
  }
  // where is "eu" or "all" and decides which locations get prices. monthly is the gross monthly
  // price before the increase applied outside eu-central.
  struct Type {
    const char* name;
    int cores;
    double mem;
    int disk;
    const char* cpu;
    const char* arch;
    double monthly;
    const char* where;
  };
  const Type types[] = {
      {"cx22", 2, 4, 40, "shared", "x86", 4.59, "eu"},
      {"cx32", 4, 8, 80, "shared", "x86", 7.59, "eu"},
      {"cx42", 8, 16, 160, "shared", "x86", 18.59, "eu"},
      {"cx52", 16, 32, 320, "shared", "x86", 36.09, "eu"},
      {"cpx11", 2, 2, 40, "shared", "x86", 5.18, "all"},
      {"cpx21", 3, 4, 80, "shared", "x86", 9.20, "all"},
      {"cpx31", 4, 8, 160, "shared", "x86", 16.90, "all"},
      {"cpx41", 8, 16, 240, "shared", "x86", 31.30, "all"},
      {"cpx51", 16, 32, 360, "shared", "x86", 65.90, "all"},
      {"cax11", 2, 4, 40, "shared", "arm", 4.59, "eu"},
      {"cax21", 4, 8, 80, "shared", "arm", 8.09, "eu"},
      {"cax31", 8, 16, 160, "shared", "arm", 16.19, "eu"},
      {"cax41", 16, 32, 320, "shared", "arm", 32.39, "eu"},
      {"ccx13", 2, 8, 80, "dedicated", "x86", 14.86, "all"},
      {"ccx23", 4, 16, 160, "dedicated", "x86", 29.14, "all"},
      {"ccx33", 8, 32, 240, "dedicated", "x86", 57.70, "all"},
      {"ccx43", 16, 64, 360, "dedicated", "x86", 114.82, "all"},
      {"ccx53", 32, 128, 600, "dedicated", "x86", 229.06, "all"},
      {"ccx63", 48, 192, 960, "dedicated", "x86", 343.30, "all"},
  };
  h["serverTypes"] = Json::array();
  // Server type ids start at 100 and rise by one per row, from 100 for cx22 to 118 for ccx63.
  id = 100;
  for (const auto& t : types) {
    Json prices = Json::array();
    // Each type gets one price entry per location it is sold in: "eu" types get only the three
    // eu-central locations, "all" types get all six. Outside eu-central the monthly price is
    // multiplied by 1.2. Hourly is monthly divided by 730, and net is gross divided by 1.19. For
    // cx22 in fsn1, gross monthly is 4.5900000000, net monthly is 3.8571428571 and gross hourly is
    // 0.0062876712. For cpx11 in ash, gross monthly is about 6.216.
    for (const auto& l : locs) {
      bool eu = std::string(l.zone) == "eu-central";
      if (std::string(t.where) == "eu" && !eu) {
        continue;
      }
      double m = t.monthly * (eu ? 1.0 : 1.2);
      prices.push_back(
          Json{{"location", l.name},
               {"price_hourly", {{"net", Price(m / 730 / 1.19)}, {"gross", Price(m / 730)}}},
               {"price_monthly", {{"net", Price(m / 1.19)}, {"gross", Price(m)}}}});
    }
    // For the description, names starting with "cax" become "CAX" plus everything after the third
    // character, so "cax11" becomes "CAX11"; other names are copied unchanged. t.name + 3 is
    // pointer arithmetic on the C string.
    h["serverTypes"].push_back(Json{{"id", id++},
                                    {"name", t.name},
                                    {"description", std::string(t.name).substr(0, 3) == "cax"
                                                        ? std::string("CAX") + (t.name + 3)
                                                        : std::string(t.name)},
                                    {"cores", t.cores},
                                    {"memory", t.mem},
                                    {"disk", t.disk},
                                    {"cpu_type", t.cpu},
                                    {"architecture", t.arch},
                                    {"prices", prices}});
  }
  // Image rows give a numeric id, a name, a description, an OS flavor and version, and an
  // architecture spelled x86 or arm, matching the server types' architecture values.
  struct Image {
    long id;
    const char* name;
    const char* description;
    const char* flavor;
    const char* version;
    const char* arch;
  };
  // Each name except centos-stream-9 and opensuse-15 appears twice, once per architecture, with
  // distinct ids. A lookup by name alone therefore matches two images, and the architecture has to
  // pick one.
  const Image images[] = {
      {161547269, "ubuntu-24.04", "Ubuntu 24.04", "ubuntu", "24.04", "x86"},
      {161547270, "ubuntu-24.04", "Ubuntu 24.04", "ubuntu", "24.04", "arm"},
      {67794396, "ubuntu-22.04", "Ubuntu 22.04", "ubuntu", "22.04", "x86"},
      {103908070, "ubuntu-22.04", "Ubuntu 22.04", "ubuntu", "22.04", "arm"},
      {114690387, "debian-12", "Debian 12", "debian", "12", "x86"},
      {114690389, "debian-12", "Debian 12", "debian", "12", "arm"},
      {45557056, "debian-11", "Debian 11", "debian", "11", "x86"},
      {45557058, "debian-11", "Debian 11", "debian", "11", "arm"},
      {199361578, "fedora-41", "Fedora 41", "fedora", "41", "x86"},
      {199361580, "fedora-41", "Fedora 41", "fedora", "41", "arm"},
      {76766499, "rocky-9", "Rocky Linux 9", "rocky", "9", "x86"},
      {76766500, "rocky-9", "Rocky Linux 9", "rocky", "9", "arm"},
      {76766502, "alma-9", "AlmaLinux 9", "almalinux", "9", "x86"},
      {76766503, "alma-9", "AlmaLinux 9", "almalinux", "9", "arm"},
      {59752342, "centos-stream-9", "CentOS Stream 9", "centos", "9", "x86"},
      // Only an x86 build: an Arm server cannot run it.
      {58981701, "opensuse-15", "openSUSE 15", "opensuse", "15", "x86"},
  };
  h["images"] = Json::array();
  for (const auto& i : images) {
    h["images"].push_back(Json{{"id", i.id},
                               {"name", i.name},
                               {"description", i.description},
                               {"os_flavor", i.flavor},
                               {"os_version", i.version},
                               {"architecture", i.arch}});
  }
  h["sshKeys"] = Json::array();
  h["firewalls"] = Json::array();
  // The server's type cx22 is an "eu" type and fsn1 is an eu-central location, so a price entry
  // exists for that pair. Its image member names the ubuntu-24.04 pair by name only, and labels is
  // an object.
  h["servers"] = Json::array({Json{{"id", 56781234},
                                   {"name", "demo-hetzner-1"},
                                   {"status", "running"},
                                   {"type", "cx22"},
                                   {"location", "fsn1"},
                                   {"image", "ubuntu-24.04"},
                                   {"ip", "116.203.45.77"},
                                   {"labels", Json{{"ManagedBy", "SKERRYMOOR"}}},
                                   {"created", "2026-11-30T09:15:00Z"}}});
  return h;
}

// Builds the vultr member: an API key, regions that each offer ddos_protection, plans sold either
// in every region or in five, an OS list, empty key, firewall group and startup script lists, and
// one active instance.
Json SeedVultr() {
  Json v;
  v["signedIn"] = true;
  v["apiKey"] = "SIMULATEDVULTRAPIKEY000000000000000000";
  struct Region {
    const char* id;
    const char* city;
    const char* country;
    const char* continent;
  };
  const Region regions[] = {
      {"ewr", "New Jersey", "US", "North America"},
      {"ord", "Chicago", "US", "North America"},
      {"lax", "Los Angeles", "US", "North America"},
      {"yto", "Toronto", "CA", "North America"},
      {"sao", "Sao Paulo", "BR", "South America"},
      {"ams", "Amsterdam", "NL", "Europe"},
      {"fra", "Frankfurt", "DE", "Europe"},
      {"lhr", "London", "GB", "Europe"},
      {"nrt", "Tokyo", "JP", "Asia"},
      {"sgp", "Singapore", "SG", "Asia"},
      {"bom", "Mumbai", "IN", "Asia"},
      {"syd", "Sydney", "AU", "Australia"},
  };
  v["regions"] = Json::array();
  // Collects every region id in table order as the regions are written, so plans sold everywhere
  // list all twelve.
  Json all = Json::array();
  for (const auto& r : regions) {
    v["regions"].push_back(Json{{"id", r.id},
                                {"city", r.city},
                                {"country", r.country},
                                {"continent", r.continent},
                                {"options", Json::array({"ddos_protection"})}});
    all.push_back(r.id);
  }
  struct Plan {
    const char* id;
    int vcpu;
    int ram;
    int disk;
    int bw;
    double monthly;
    const char* type;
    // Chooses between the all and few lists for the plan's locations member.
    bool everywhere;
  };
  const Plan plans[] = {
      {"vc2-1c-0.5gb", 1, 512, 10, 500, 2.5, "vc2", false},
      {"vc2-1c-1gb", 1, 1024, 25, 1024, 5, "vc2", true},
      {"vc2-1c-2gb", 1, 2048, 55, 2048, 10, "vc2", true},
      {"vc2-2c-4gb", 2, 4096, 80, 3072, 20, "vc2", true},
      {"vc2-4c-8gb", 4, 8192, 160, 4096, 40, "vc2", true},
      {"vc2-6c-16gb", 6, 16384, 320, 5120, 80, "vc2", true},
      {"vhf-1c-1gb", 1, 1024, 32, 1024, 6, "vhf", true},
      {"vhf-2c-4gb", 2, 4096, 128, 3072, 24, "vhf", true},
      {"vhp-1c-1gb-amd", 1, 1024, 25, 2048, 6, "vhp", true},
      {"vhp-2c-4gb-amd", 2, 4096, 100, 5120, 24, "vhp", true},
      {"vhp-4c-8gb-intel", 4, 8192, 180, 6144, 48, "vhp", false},
      {"vdc-2c-8gb", 2, 8192, 110, 10240, 60, "vdc", false},
      {"vdc-4c-16gb", 4, 16384, 110, 10240, 120, "vdc", false},
      {"voc-g-2c-8gb-50s", 2, 8192, 50, 4096, 60, "voc", true},
      {"voc-c-2c-4gb-50s", 2, 4096, 50, 4096, 40, "voc", true},
  };
  v["plans"] = Json::array();
  // Lists five ids, each present in the region table. Only the four plans with everywhere false
  // get it: vc2-1c-0.5gb, vhp-4c-8gb-intel and both vdc plans.
  Json few = Json::array({"ewr", "ord", "ams", "fra", "nrt"});
  for (const auto& p : plans) {
    // Each plan copies either all or few by value. disk_count is fixed at 1, and monthly_cost is
    // stored as a number rather than through Price.
    v["plans"].push_back(Json{{"id", p.id},
                              {"vcpu_count", p.vcpu},
                              {"ram", p.ram},
                              {"disk", p.disk},
                              {"disk_count", 1},
                              {"bandwidth", p.bw},
                              {"monthly_cost", p.monthly},
                              {"type", p.type},
                              {"locations", p.everywhere ? all : few}});
  }
  // OS rows give an integer id, a display name, an architecture and a family. Instances refer to
  // an OS by this id through os_id, not by name.
  struct Os {
    int id;
    const char* name;
    const char* arch;
    const char* family;
  };
  const Os oses[] = {
      {2284, "Ubuntu 24.04 LTS x64", "x64", "ubuntu"},
      {1743, "Ubuntu 22.04 LTS x64", "x64", "ubuntu"},
      {2136, "Debian 12 x64 (bookworm)", "x64", "debian"},
      {477, "Debian 11 x64 (bullseye)", "x64", "debian"},
      {1869, "Rocky Linux 9 x64", "x64", "rockylinux"},
      {1868, "AlmaLinux 9 x64", "x64", "almalinux"},
      {2179, "Fedora 41 x64", "x64", "fedora"},
      {2187, "FreeBSD 14 x64", "x64", "freebsd"},
      {501, "Windows 2022 Standard x64", "x64", "windows"},
      {159, "Custom", "x64", "iso"},
  };
  v["os"] = Json::array();
  for (const auto& o : oses) {
    v["os"].push_back(Json{{"id", o.id}, {"name", o.name}, {"arch", o.arch}, {"family", o.family}});
  }
  v["sshKeys"] = Json::array();
  v["firewallGroups"] = Json::array();
  v["startupScripts"] = Json::array();
  // The instance refers to other tables by value: region ewr, plan vc2-1c-1gb (sold everywhere)
  // and os_id 2136, which is the Debian 12 row. tags is an array of plain strings.
  v["instances"] = Json::array({Json{{"id", "cb676a46-66fd-4dfb-b839-443f2e6c0b60"},
                                     {"label", "demo-vultr-1"},
                                     {"region", "ewr"},
                                     {"plan", "vc2-1c-1gb"},
                                     {"os_id", 2136},
                                     {"status", "active"},
                                     {"power_status", "running"},
                                     {"main_ip", "45.77.112.31"},
                                     {"tags", Json::array({"SKERRYMOOR"})},
                                     {"date_created", "2026-11-29T18:02:11+00:00"}}});
  return v;
}

}  // namespace

// Assembles the whole state document. faults and calls start as empty arrays, settleListings
// starts at 1, and each tool's data sits under its own member. main passes the loaded document to
// RecordCall and TakeFault on every run. main then selects the tool's member with StateKey, which
// maps vultr-cli to "vultr". Renaming any of the five members below therefore needs StateKey
// changed to match.
Json SeedState() {
  Json s;
  s["settleListings"] = 1;
  s["faults"] = Json::array();
  s["calls"] = Json::array();
  s["az"] = SeedAz();
  s["gcloud"] = SeedGcloud();
  s["aws"] = SeedAws();
  s["hcloud"] = SeedHcloud();
  s["vultr"] = SeedVultr();
  return s;
}

}  // namespace skerrymoor::cloudsim
