// The AWS adapter: account checks and boxes (EC2 instances) in every region.
#include "cloud/aws.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "cloud/arg_guard.h"
#include "cloud/aws_catalog.h"
#include "cloud/decode.h"
#include "cloud/first_boot.h"
#include "cloud/provider_log.h"
#include "cloud/real_runners.h"
#include "common/strings.h"
#include "configdir/configdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {

namespace {

using common::Result;
using common::Status;
using nlohmann::json;

// ListBoxes starts one thread per region, but only this many run a region listing at once. With 17
// regions, 17 threads start and at most 5 are between Enter and Leave.
constexpr int kRegionsAtOnce = 5;
// fetchInstanceTypeSpecs names at most this many types in one describe-instance-types call. For
// 120 distinct types it sends three calls: 50, 50 and 20 names.
constexpr size_t kTypesPerQuery = 50;
// The sizes of the types named after --instance-types.
constexpr char kTypeSizesQuery[] =
    "InstanceTypes[].{InstanceType:InstanceType,VCpus:VCpuInfo.DefaultVCpus,"
    "MemoryMiB:MemoryInfo.SizeInMiB}";

// This JMESPath query turns each reservation into a list of flat instance records whose keys are
// the ones listBoxesInRegion reads. The answer is therefore a list of lists, which that method
// flattens. Name and ManagedBy take the first matching tag and are null when the tag is absent.
const char* const kInstanceQuery =
    "Reservations[*].Instances[*].{InstanceId:InstanceId,Name:Tags[?Key=='Name']|[0].Value,"
    "State:State.Name,InstanceType:InstanceType,PublicIpAddress:PublicIpAddress,"
    "PrivateIpAddress:PrivateIpAddress,AvailabilityZone:Placement.AvailabilityZone,"
    "KeyName:KeyName,ManagedBy:Tags[?Key=='ManagedBy']|[0].Value,ImageId:ImageId}";

// At most `places` holders at a time.
class Gate {
 public:
  // A counting semaphore: free_ holds the number of places still open.
  explicit Gate(int places) : free_(places) {}
  void Enter() {
    std::unique_lock lock(mu_);
    // The predicate form re-checks free_ after every wake-up, so a spurious wake-up never takes a
    // place that is not free.
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  // Every Enter must be matched by one Leave. ListBoxes catches a listing's exception before
  // calling Leave, so a throwing region still gives back its place.
  void Leave() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    // The notify comes after the lock is released; one place freed wakes one waiter.
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

// EC2 state name -> (State, PowerState); nullopt for terminated instances.
std::optional<std::pair<std::string, std::string>> MapState(std::string_view state) {
  // A nullopt makes listBoxesInRegion drop the instance, so terminated instances never show as
  // boxes.
  if (state == "terminated") {
    return std::nullopt;
  }
  if (state == "pending") {
    return std::pair{"creating", "off"};
  }
  if (state == "running") {
    return std::pair{"running", "on"};
  }
  // Instances that are stopping or shutting down already count as stopped. Any other state name
  // falls through to ("unknown", "off").
  if (state == "stopped" || state == "stopping" || state == "shutting-down") {
    return std::pair{"stopped", "off"};
  }
  return std::pair{"unknown", "off"};
}

// The login user from an image name when there is no store to ask.
std::string UserFromImageName(std::string_view name) {
  // The match is on lowercase substrings, and the first rule in table order wins.
  // "Debian-12-amd64" hits "debian" and gives "admin". A name that matches no word gives
  // "ec2-user".
  std::string lower = common::ToLower(name);
  struct Rule {
    std::string_view word, user;
  };
  static constexpr Rule rules[] = {
      {"ubuntu", "ubuntu"}, {"debian", "admin"},      {"centos", "centos"},
      {"fedora", "fedora"}, {"rhel", "ec2-user"},     {"red hat", "ec2-user"},
      {"suse", "ec2-user"}, {"opensuse", "ec2-user"}, {"amazon", "ec2-user"},
      {"amzn", "ec2-user"}, {"al2", "ec2-user"},      {"arch", "arch"},
      {"rocky", "rocky"},   {"alma", "ec2-user"},     {"freebsd", "ec2-user"},
      {"kali", "kali"},
  };
  for (const Rule& r : rules) {
    if (lower.find(r.word) != std::string::npos) {
      return std::string(r.user);
    }
  }
  return "ec2-user";
}

}  // namespace

// ---------------------------------------------------------------- construction

AWSProvider::AWSProvider(db::DB* store, AWSDeps deps)
    : db(store),
      runner(deps.runner ? deps.runner : std::make_shared<RealAWSRunner>()),
      deps_(std::move(deps)),
      clock_(deps_.clock ? *deps_.clock : SteadyClock()) {
  // Each dependency left empty in AWSDeps is filled with the real one here, so a test can inject
  // any subset and keep the rest real.
  if (!deps_.toolInstalled) {
    deps_.toolInstalled = [] { return platform::FindExecutable("aws").has_value(); };
  }
  if (!deps_.getEnv) {
    deps_.getEnv = [](std::string_view name) { return platform::GetEnv(name); };
  }
  if (!deps_.configDir) {
    deps_.configDir = [] { return configdir::ConfigDir(); };
  }
  // The real login I/O is built only when at least one login hook is missing; otherwise `real`
  // stays default-constructed and nothing is copied from it.
  AWSLoginIO real;
  bool needReal = !deps_.login.in || !deps_.login.out || !deps_.login.err ||
                  !deps_.login.runProcess || !deps_.login.startLoginChild ||
                  !deps_.login.watchInterrupt || !deps_.login.http;
  if (needReal) {
    real = RealAWSLoginIO();
  }
  AWSLoginIO& io = deps_.login;
  // Input, inputOutlivesUs and the reader are taken together from the real set, but a reader that
  // was already injected is kept.
  if (!io.in) {
    // The console's own input comes with its one shared reader: a private
    // reader of standard input would keep a read waiting after a login that
    // ends by itself, and take the answer to the next prompt.
    io.in = real.in;
    io.inputOutlivesUs = real.inputOutlivesUs;
    if (io.reader == nullptr) {
      io.reader = real.reader;
    }
  }
  if (!io.out) {
    io.out = real.out;
  }
  if (!io.err) {
    io.err = real.err;
  }
  if (!io.runProcess) {
    io.runProcess = real.runProcess;
  }
  if (!io.startLoginChild) {
    io.startLoginChild = real.startLoginChild;
  }
  if (!io.watchInterrupt) {
    io.watchInterrupt = real.watchInterrupt;
  }
  if (!io.http) {
    io.http = real.http;
  }
}

// Background tasks are stopped before the members they use are destroyed.
AWSProvider::~AWSProvider() { StopBackgroundTasks(); }

std::unique_ptr<AWSProvider> NewAWSProvider(db::DB* db) {
  return NewAWSProviderWith(db, AWSDeps{});
}

std::unique_ptr<AWSProvider> NewAWSProviderWith(db::DB* db, AWSDeps deps) {
  return std::make_unique<AWSProvider>(db, std::move(deps));
}

// Readers take the shared lock because GetCurrentRegion and EnsureKeyPair write these fields under
// the unique lock, from other threads.
std::string AWSProvider::CurrentRegionField() const {
  std::shared_lock lock(cacheMu);
  return region;
}

std::string AWSProvider::SSHKeyName() const {
  std::shared_lock lock(cacheMu);
  return sshKeyName;
}

// ---------------------------------------------------------------- account

bool AWSProvider::IsInstalled() { return deps_.toolInstalled(); }

// The short-circuit means no sts call is made when the tool is not installed.
bool AWSProvider::IsAvailable() { return IsInstalled() && IsAuthenticated(); }

bool AWSProvider::IsAuthenticated() {
  // Signed in means `sts get-caller-identity` succeeds; only the exit result matters and its JSON
  // is not read.
  return signedIn_.Get([this] {
    return run({"sts", "get-caller-identity", "--output", "json"}).ok();
  });
}

Result<std::string> AWSProvider::GetCurrentRegion() {
  // The tool's `configure get region` reads only its file; a region chosen by
  // the environment wins over that file for every other command.
  for (std::string_view name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    // AWS_REGION is tried before AWS_DEFAULT_REGION, and a value of only spaces counts as unset.
    // With AWS_REGION="  " and AWS_DEFAULT_REGION="eu-west-1" the answer is "eu-west-1".
    if (auto value = deps_.getEnv(name)) {
      std::string trimmed(common::TrimSpace(*value));
      if (!trimmed.empty()) {
        std::unique_lock lock(cacheMu);
        region = trimmed;
        return trimmed;
      }
    }
  }
  CommandResult res = run({"configure", "get", "region"});
  std::string configured(common::TrimSpace(res.output));
  if (res.ok() && !configured.empty()) {
    std::unique_lock lock(cacheMu);
    region = configured;
    return configured;
  }
  // The us-east-1 fallback is returned but not stored, so CurrentRegionField keeps whatever region
  // was last found.
  return std::string("us-east-1");
}

// EnsureKeyPair reads this key later and imports it as the region's key pair.
void AWSProvider::SetSSHKey(std::string key) {
  std::unique_lock lock(cacheMu);
  sshPublicKey = std::move(key);
}

// ---------------------------------------------------------------- boxes

Result<std::vector<models::Box>> AWSProvider::ListBoxes() {
  awsLog("ListBoxes starting - querying all regions");
  std::vector<std::string> regions;
  bool listed = false;
  CommandResult res =
      run({"ec2", "describe-regions", "--query", "Regions[*].RegionName", "--output", "json"});
  // Only a failed call is logged. A reply that is not a JSON list leaves `listed` false without a
  // log line, and both cases use the five fixed regions. A valid empty list gives no regions, so
  // the method returns an empty listing with no error.
  if (!res.ok()) {
    awsLogf("Failed to list regions: {}", res.error->Message());
  } else if (auto doc = ParseJSON(res.output); doc && doc->is_array()) {
    listed = true;
    for (const json& name : *doc) {
      if (name.is_string()) {
        regions.push_back(name.get<std::string>());
      }
    }
  }
  if (!listed) {
    regions = {"us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1", "ap-northeast-1"};
  }
  awsLogf("Querying {} regions for instances", regions.size());

  Gate gate(kRegionsAtOnce);
  std::mutex resultMu;
  std::vector<models::Box> all;
  std::vector<std::string> failed;  // "region: why"
  std::vector<std::thread> tasks;
  tasks.reserve(regions.size());
  for (const std::string& r : regions) {
    // `r` is captured by value because the loop's reference would change before the thread runs.
    // Everything else is captured by reference, which is why every thread is joined before these
    // locals go.
    tasks.emplace_back([&, r] {
      gate.Enter();
      Result<std::vector<models::Box>> boxes = [&]() -> Result<std::vector<models::Box>> {
        // Catching here turns an exception into an ordinary failed region. This keeps Leave from
        // being skipped and keeps the exception from leaving the thread, which would end the
        // process.
        try {
          return listBoxesInRegion(r);
        } catch (const std::exception& e) {
          return common::Fail("{}", e.what());
        }
      }();
      gate.Leave();
      if (!boxes) {
        awsLogf("Error listing instances in {}: {}", r, boxes.error().Message());
        std::lock_guard lock(resultMu);
        // The failure path takes resultMu and then listedMu_, while the success path takes
        // listedMu_ alone and releases it before taking resultMu. No thread takes the two locks in
        // the opposite order.
        failed.push_back(fmt::format("{}: {}", r, boxes.error().Message()));
        // What this region had at its last listing stays: a region that
        // did not answer says nothing about its boxes being gone.
        std::lock_guard kept(listedMu_);
        if (auto it = listedByRegion_.find(r); it != listedByRegion_.end() && !it->second.empty()) {
          awsLogf("Keeping {} instances of {} from its last listing", it->second.size(), r);
          all.insert(all.end(), it->second.begin(), it->second.end());
        }
        return;
      }
      {
        std::lock_guard kept(listedMu_);
        // A successful listing replaces the region's kept copy even when it is empty, so a region
        // whose boxes are all gone stops carrying them over.
        listedByRegion_[r] = *boxes;
      }
      if (!boxes->empty()) {
        size_t n = boxes->size();
        {
          std::lock_guard lock(resultMu);
          all.insert(all.end(), std::make_move_iterator(boxes->begin()),
                     std::make_move_iterator(boxes->end()));
        }
        awsLogf("Found {} instances in {}", n, r);
      }
    });
  }
  for (auto& t : tasks) {
    t.join();
  }
  // No region answering (signed out, offline) is a failed listing, not an
  // account without boxes.
  if (!regions.empty() && failed.size() == regions.size()) {
    std::sort(failed.begin(), failed.end());
    return common::Fail("no region's instances could be listed ({})", failed.front());
  }
  awsLogf("ListBoxes complete: found {} total instances", all.size());
  return all;
}

Result<std::vector<models::Box>> AWSProvider::listBoxesInRegion(const std::string& r) {
  // Checked because the region follows --region in the argument list.
  if (auto guard = CheckArgValues({{"region", r}}); !guard) {
    return std::unexpected(guard.error());
  }
  CommandResult res = run(
      {"ec2", "describe-instances", "--region", r, "--query", kInstanceQuery, "--output", "json"});
  if (!res.ok()) {
    return std::unexpected(*res.error);
  }
  auto doc = ParseJSON(res.output);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  // A null document is taken as no instances, and anything else that is not a list is an error.
  // Reservations that are not lists and instances that are not objects are skipped silently.
  if (!doc->is_array() && !doc->is_null()) {
    return common::Fail("instance list is not a list");
  }
  std::vector<json> instances;
  if (doc->is_array()) {
    for (const json& reservation : *doc) {
      if (!reservation.is_array()) {
        continue;
      }
      for (const json& inst : reservation) {
        if (inst.is_object()) {
          instances.push_back(inst);
        }
      }
    }
  }

  // Prices only for a region with something to price: the first refresh would
  // otherwise start a price download for every enabled region.
  std::map<std::string, double> prices;
  if (!instances.empty()) {
    prices = fetchPrices(r);
  }
  // Distinct types are kept in first-seen order, so each type is asked for once however many
  // instances use it.
  std::vector<std::string> types;
  for (const json& inst : instances) {
    std::string t = StringMember(inst, "InstanceType");
    if (!t.empty() && std::find(types.begin(), types.end(), t) == types.end()) {
      types.push_back(t);
    }
  }
  std::map<std::string, awsInstanceSpec> specs = fetchInstanceTypeSpecs(r, types);

  std::vector<models::Box> boxes;
  for (const json& inst : instances) {
    // Prices and sizes are fetched before this filter, so a region holding only terminated
    // instances still pays for those calls.
    auto state = MapState(StringMember(inst, "State"));
    if (!state) {
      continue;
    }
    models::Box b;
    b.ID = StringMember(inst, "InstanceId");
    b.Name = StringMember(inst, "Name");
    if (b.Name.empty()) {
      b.Name = b.ID;
    }
    // ResourceGroup carries the availability zone. runByID later turns it back into a region with
    // awsZoneRegion.
    b.ResourceGroup = StringMember(inst, "AvailabilityZone");
    b.Cloud = "aws";
    b.Region.ID = r;
    b.Region.Name = r;
    b.Region.Cloud = "aws";
    b.State = state->first;
    b.PowerState = state->second;
    b.PublicIP = StringMember(inst, "PublicIpAddress");
    b.VMSize = StringMember(inst, "InstanceType");
    if (auto s = specs.find(b.VMSize); s != specs.end()) {
      b.VCPU = s->second.VCPU;
      b.RAMGb = s->second.RAMGb;
    }
    if (auto p = prices.find(b.VMSize); p != prices.end()) {
      // The monthly cost is the hourly price times kHoursPerMonth. A type with no price leaves
      // CostPerMonth at its default.
      b.CostPerMonth = p->second * models::kHoursPerMonth;
    }
    // Only instances carrying the ManagedBy tag that AWSTagSpecification writes get an SSH user,
    // and each one costs a describe-images call.
    if (StringMember(inst, "ManagedBy") == "SKERRYMOOR") {
      b.SSHUser = detectSSHUser(StringMember(inst, "ImageId"), r);
    }
    boxes.push_back(std::move(b));
  }
  return boxes;
}

std::map<std::string, awsInstanceSpec> AWSProvider::fetchInstanceTypeSpecs(
    const std::string& r, const std::vector<std::string>& types) {
  std::map<std::string, awsInstanceSpec> specs;
  for (size_t start = 0; start < types.size(); start += kTypesPerQuery) {
    std::vector<std::string> args = {
        "ec2",     "describe-instance-types", "--region",        r, "--output", "json",
        "--query", kTypeSizesQuery,           "--instance-types"};
    size_t end = std::min(types.size(), start + kTypesPerQuery);
    args.insert(args.end(), types.begin() + static_cast<std::ptrdiff_t>(start),
                types.begin() + static_cast<std::ptrdiff_t>(end));
    CommandResult res = run(args);
    // A batch whose call fails or whose answer does not parse is skipped, so its types get no
    // entry and their boxes keep the default VCPU and RAMGb.
    if (!res.ok()) {
      continue;
    }
    auto records = ParseObjectList(res.output, false);
    if (!records) {
      continue;
    }
    for (const json& rec : *records) {
      std::string t = StringMember(rec, "InstanceType");
      if (t.empty()) {
        continue;
      }
      // Memory comes in MiB and is divided by 1024, so 4096 gives 4.0 GB and 512 gives 0.5.
      specs[t] = awsInstanceSpec{intFromAny(rec, "VCpus"),
                                 static_cast<double>(intFromAny(rec, "MemoryMiB")) / 1024.0};
    }
  }
  return specs;
}

std::string AWSProvider::detectSSHUser(const std::string& image, const std::string& r) {
  // A refused argument or a failed image lookup gives "ec2-user" without guessing from a name.
  if (auto guard = CheckArgValues({{"image", image}, {"region", r}}); !guard) {
    return "ec2-user";
  }
  CommandResult res = run({"ec2", "describe-images", "--image-ids", image, "--region", r, "--query",
                           "Images[0].Name", "--output", "text"});
  if (!res.ok()) {
    return "ec2-user";
  }
  std::string name(common::TrimSpace(res.output));
  // With a store, the store's rule decides; without one, the local table in UserFromImageName
  // does.
  if (db != nullptr) {
    return db::DetectSSHUserFromImageName(name);
  }
  return UserFromImageName(name);
}

// Key pairs are per region, so each region's private key has its own file, such as
// "skerrymoor-aws-eu-west-1.pem".
std::string AWSPrivateKeyFile(std::string_view region) {
  return fmt::format("skerrymoor-aws-{}.pem", region);
}

std::string AWSTagSpecification(std::string_view name) {
  // The JSON form: the shorthand one would read a comma or brace in the name
  // as syntax. Names that are not UTF-8 are sent with replacement characters.
  json tagging =
      json::array({{{"ResourceType", "instance"},
                    {"Tags", json::array({{{"Key", "Name"}, {"Value", name}},
                                          {{"Key", "ManagedBy"}, {"Value", "SKERRYMOOR"}}})}}});
  // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
  // throw. For the name "web" the result is
  // [{"ResourceType":"instance","Tags":[{"Key":"Name","Value":"web"},{"Key":"ManagedBy","Value":"SKERRYMOOR"}]}].
  return tagging.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The steps run in order: a pair already in the region is used as is; failing that, the user's
// public key is imported; failing that, a new pair is created and its private key is saved.
Status AWSProvider::EnsureKeyPair(const std::string& r) {
  if (auto guard = CheckArgValues({{"region", r}}); !guard) {
    return std::unexpected(guard.error());
  }
  const std::string keyName(kAWSKeyPairName);
  std::string publicKey;
  {
    std::unique_lock lock(cacheMu);
    // sshKeyName is set before any check, so CreateBox's SSHKeyName() reads the key name for
    // --key-name.
    sshKeyName = keyName;
    publicKey = sshPublicKey;
  }
  awsLogf("EnsureKeyPair: checking {} in region {}", keyName, r);
  // Any failure of describe-key-pairs, and not only a missing pair, leads on to import or
  // creation.
  if (run({"ec2", "describe-key-pairs", "--key-names", keyName, "--region", r, "--output", "json"})
          .ok()) {
    awsLogf("Key pair {} already exists in {}", keyName, r);
    return common::Ok();
  }

  if (!publicKey.empty()) {
    awsLogf("Importing SSH key as {}", keyName);
    auto file = platform::TempFile::Create("skerrymoor-pubkey-", ".pub");
    Status written = file ? file->Write(publicKey) : Status(std::unexpected(file.error()));
    if (!written) {
      awsLogf("Failed to create temp file for key: {}", written.error().Message());
    } else {
      CommandResult imported =
          run({"ec2", "import-key-pair", "--key-name", keyName, "--public-key-material",
               "fileb://" + platform::PathToUtf8(file->Path()), "--region", r});
      // A failed import is logged and falls through to creating a new pair.
      if (imported.ok()) {
        return common::Ok();
      }
      awsLogf("Failed to import key pair: {}", imported.error->Message());
    }
  }

  awsLogf("Creating new key pair {}", keyName);
  // Key pairs live in one region each, so each region's private key has a file
  // of its own; the region names it, so it must be a plain region code.
  if (r.empty() || !std::all_of(r.begin(), r.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      })) {
    return common::Fail("failed to create key pair: invalid region '{}'", r);
  }
  // The output of this call is the private key material, so it goes through runner->RunSecret
  // instead of run.
  CommandResult created =
      runner->RunSecret({"ec2", "create-key-pair", "--key-name", keyName, "--region", r, "--query",
                         "KeyMaterial", "--output", "text"});
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to create key pair: {}");
  }
  auto dir = deps_.configDir();
  if (!dir) {
    return std::unexpected(dir.error());
  }
  if (auto made = platform::CreateDirectories(*dir, platform::Access::kOwnerOnly); !made) {
    return made;
  }
  std::filesystem::path pem = *dir / AWSPrivateKeyFile(r);
  // Written through a fresh owner-only file renamed into place, so the private
  // key is never readable by others, not even for a moment.
  if (auto saved = platform::WriteFileAtomic(pem, created.output, platform::Access::kOwnerOnly);
      !saved) {
    // A key that could not be saved is only logged, and Ok is still returned, so CreateBox goes on
    // with the pair that now exists in the region.
    awsLogf("Warning: failed to save private key: {}", saved.error().Message());
  } else {
    awsLogf("Saved private key to {}", platform::PathToUtf8(pem));
  }
  return common::Ok();
}

std::string AWSSecurityGroupName(std::string_view box) {
  // The group name is kAWSSecurityGroupPrefix followed directly by the box name.
  return fmt::format("{}{}", kAWSSecurityGroupPrefix, box);
}

// Each box has a group of its own, named after it, that opens SSH and the
// box's own ports and nothing else, so one box's ports never open another's.
// A group of that name left by an earlier box of the same name is removed
// first; EC2 itself refuses while any instance still uses it.
Result<std::string> AWSProvider::EnsureSecurityGroup(const std::string& r, const std::string& box,
                                                     const std::vector<int>& ports) {
  if (auto guard = CheckArgValues({{"region", r}, {"box name", box}}); !guard) {
    return std::unexpected(guard.error());
  }
  const std::string groupName = AWSSecurityGroupName(box);
  const std::vector<std::string> create = {
      "ec2",           "create-security-group",
      "--group-name",  groupName,
      "--description", fmt::format("{} {}", kAWSSecurityGroupDescription, box),
      "--region",      r,
      "--output",      "json"};
  awsLogf("Creating security group {}", groupName);
  CommandResult created = run(create);
  // A duplicate is recognised by the error code text in the tool's output. The old group is
  // deleted and creation is tried once more; a second failure is reported as is.
  if (!created.ok() && created.output.find("InvalidGroup.Duplicate") != std::string::npos) {
    awsLogf("Security group {} is left from an earlier box; replacing it", groupName);
    if (auto removed = deleteSecurityGroup(r, groupName); !removed) {
      return std::unexpected(removed.error());
    }
    created = run(create);
  }
  if (!created.ok()) {
    return common::Wrapf(*created.error, "failed to create security group: {}");
  }
  auto doc = ParseJSON(created.output);
  if (!doc) {
    return common::Wrapf(doc.error(), "failed to parse security group: {}");
  }
  if (!doc->is_object()) {
    return common::Wrapf(common::Error("not an object"), "failed to parse security group: {}");
  }
  std::string id = StringMember(*doc, "GroupId");
  // Checked because the id follows --group-id in later calls.
  if (auto guard = CheckArgValue("security group id", id); !guard) {
    return std::unexpected(guard.error());
  }
  // Port 22 always comes first and duplicates are dropped, so ports {80, 22, 80} open 22 and then
  // 80.
  std::vector<int> open = {22};
  for (int port : ports) {
    if (std::find(open.begin(), open.end(), port) == open.end()) {
      open.push_back(port);
    }
  }
  for (int port : open) {
    CommandResult opened =
        run({"ec2", "authorize-security-group-ingress", "--group-id", id, "--protocol", "tcp",
             "--port", std::to_string(port), "--cidr", "0.0.0.0/0", "--region", r});
    // The first port that fails to open ends the method with an error; the group and the ports
    // opened so far remain.
    if (!opened.ok()) {
      std::string text = fmt::format("failed to open port {}: {}", port, opened.error->Message());
      return std::unexpected(common::Error::Wrap(std::move(text), std::move(*opened.error)));
    }
  }
  return id;
}

Status AWSProvider::deleteSecurityGroup(const std::string& r, const std::string& groupName) {
  // The group is found by name to learn its id, and then deleted by that id.
  CommandResult described = run({"ec2", "describe-security-groups", "--group-names", groupName,
                                 "--region", r, "--output", "json"});
  if (!described.ok()) {
    return common::Wrapf(*described.error, "failed to read security group: {}");
  }
  auto doc = ParseJSON(described.output);
  const json* groups = doc && doc->is_object() ? ArrayMember(*doc, "SecurityGroups") : nullptr;
  if (groups == nullptr || groups->empty() || !(*groups)[0].is_object()) {
    return common::Fail("failed to read security group {}", groupName);
  }
  std::string id = StringMember((*groups)[0], "GroupId");
  if (auto guard = CheckArgValue("security group id", id); !guard) {
    return guard;
  }
  CommandResult deleted = run({"ec2", "delete-security-group", "--group-id", id, "--region", r});
  if (!deleted.ok()) {
    std::string text =
        fmt::format("security group {} is still in use (by another box of this name?): {}",
                    groupName, deleted.error->Message());
    return std::unexpected(common::Error::Wrap(std::move(text), std::move(*deleted.error)));
  }
  return common::Ok();
}

Status AWSProvider::CreateBox(const std::string& name, const std::string& /*resourceGroup*/,
                              const std::string& r, const std::string& size,
                              const std::string& image, const std::string& script,
                              const std::vector<int>& ports) {
  if (auto guard = CheckArgValues({{"region", r}, {"instance type", size}, {"image", image}});
      !guard) {
    return std::unexpected(guard.error());
  }
  awsLogf("CreateBox starting: name={}, region={}, type={}, image={}, hasScript={}, ports=[{}]",
          name, r, size, image, !script.empty(), fmt::join(ports, " "));
  // The instance type decides the architecture that the image must have: arm64 or x86_64.
  const bool arm = isARMInstanceType(size);
  awsLogf("Instance type {} isARM={}", size, arm);

  std::string chosen = image;
  // A name that is not an AMI id is resolved here. If its architecture does not match the instance
  // type, an equivalent image is substituted when one exists. The result is then looked up as an
  // AMI; if that lookup fails, the name given by the caller is used unchanged, dropping any
  // substitution.
  if (!chosen.starts_with("ami-")) {
    (void)GetImages(r);
    const std::string needed = arm ? "arm64" : "x86_64";
    if (GetImageArch(r, chosen) != needed) {
      std::string other = findEquivalentImage(chosen, needed);
      if (!other.empty()) {
        awsLogf("Auto-correcting image: {} -> {} (need {})", chosen, other, needed);
        chosen = other;
      }
    }
    if (auto ami = lookupAMI(r, chosen)) {
      awsLogf("Resolved '{}' to {}", chosen, *ami);
      chosen = *ami;
    } else {
      chosen = image;
    }
  }

  // Only ARM instance types with an AMI id are checked. An architecture that cannot be read is
  // only a warning, but a known architecture other than arm64 stops creation.
  if (chosen.starts_with("ami-") && arm) {
    auto arch = GetAMIArchitecture(chosen, r);
    if (!arch) {
      awsLogf("Warning: failed to validate AMI architecture: {}", arch.error().Message());
    } else if (*arch != "arm64") {
      return common::Fail("architecture mismatch: instance {} requires arm64, but AMI {} is {}",
                          size, chosen, *arch);
    } else {
      awsLogf("Validated architecture: {} matches instance {}", *arch, size);
    }
  }

  if (auto valid = ValidateImage(chosen, r); !valid) {
    awsLogf("Image validation failed: {}", valid.error().Message());
    return common::Wrapf(valid.error(), "image validation failed: {}");
  }
  // The key pair comes first, because run-instances reads SSHKeyName(), which EnsureKeyPair sets.
  if (auto key = EnsureKeyPair(r); !key) {
    return key;
  }
  auto group = EnsureSecurityGroup(r, name, ports);
  if (!group) {
    return std::unexpected(group.error());
  }

  std::vector<std::string> args = {"ec2",
                                   "run-instances",
                                   "--image-id",
                                   chosen,
                                   "--instance-type",
                                   size,
                                   "--key-name",
                                   SSHKeyName(),
                                   "--security-group-ids",
                                   *group,
                                   "--region",
                                   r,
                                   "--count",
                                   "1",
                                   "--tag-specifications",
                                   AWSTagSpecification(name),
                                   "--output",
                                   "json"};
  auto scriptFile = FirstBootScript::Write(script);
  if (!scriptFile) {
    return std::unexpected(scriptFile.error());
  }
  // --user-data is added only when the written script result tests true.
  if (*scriptFile) {
    args.push_back("--user-data");
    args.push_back("file://" + scriptFile->Path());
  }

  awsLog("Starting ec2 run-instances...");
  CommandResult res = run(args);
  if (!res.ok()) {
    awsLogf("ec2 run-instances FAILED: {}", res.error->Message());
    return common::Wrapf(*res.error, "failed to create instance: {}");
  }
  // The reply is read only to log the new instance id; a reply that does not parse still counts as
  // success.
  if (auto doc = ParseJSON(res.output); doc && doc->is_object()) {
    const json* instances = ArrayMember(*doc, "Instances");
    if (instances != nullptr && !instances->empty() && (*instances)[0].is_object()) {
      awsLogf("Instance created: {}", StringMember((*instances)[0], "InstanceId"));
    }
  }
  awsLogf("CreateBox success: {}", name);
  return common::Ok();
}

Status AWSProvider::runByID(std::string_view what, std::string_view command, const std::string& id,
                            const std::string& zone) {
  // Both values go into the argument list (the zone as the region derived from it), so both are
  // checked for a leading dash.
  if (auto guard = CheckArgValues({{"instance id", id}, {"zone", zone}}); !guard) {
    return std::unexpected(guard.error());
  }
  awsLogf("{}: id={}", what, id);
  CommandResult res =
      run({"ec2", std::string(command), "--instance-ids", id, "--region", awsZoneRegion(zone)});
  if (!res.ok()) {
    return std::unexpected(*res.error);
  }
  return common::Ok();
}

Status AWSProvider::DeleteBoxByID(const std::string& id, const std::string& zone) {
  // Terminates the instance, in the region derived from its availability zone.
  return runByID("DeleteBoxByID", "terminate-instances", id, zone);
}

Status AWSProvider::PowerOnByID(const std::string& id, const std::string& zone) {
  // Starts a stopped instance.
  return runByID("PowerOnByID", "start-instances", id, zone);
}

Status AWSProvider::PowerOffByID(const std::string& id, const std::string& zone) {
  // Stops the instance; MapState then reports it as stopped while it is stopping.
  return runByID("PowerOffByID", "stop-instances", id, zone);
}

}  // namespace skerrymoor::cloud
