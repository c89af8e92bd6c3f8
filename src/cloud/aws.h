// The AWS adapter: account, region and sign-in (aws_login.cpp), boxes
// (aws.cpp), regions, images, offers and prices (aws_catalog.cpp), all over
// the `aws` tool.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/aws_login.h"
#include "cloud/offer_cache.h"
#include "cloud/region_place.h"
#include "cloud/runner.h"
#include "cloud/short_lived.h"
#include "common/error.h"
#include "db/db.h"
#include "models/models.h"
#include "platform/clock.h"

namespace skerrymoor::cloud {

// The size of an instance type.
struct awsInstanceSpec {
  long long VCPU = 0;
  double RAMGb = 0;
};

// What the adapter talks to besides the store. Empty members take the real
// thing; tests replace what they need.
struct AWSDeps {
  std::shared_ptr<AWSCommandRunner> runner;
  const platform::Clock* clock = nullptr;  // ages the sign-in answer; SteadyClock() when null
  AWSLoginIO login;
  // Finds the tool on the search path.
  std::function<bool()> toolInstalled;
  std::function<std::optional<std::string>(std::string_view)> getEnv;
  // Where the private key files go.
  std::function<common::Result<std::filesystem::path>()> configDir;
  RegionPlacer locate;
};

inline constexpr std::string_view kAWSKeyPairName = "skerrymoor-key";
// Each box's own security group: "skerrymoor-<box name>".
inline constexpr std::string_view kAWSSecurityGroupPrefix = "skerrymoor-";
inline constexpr std::string_view kAWSSecurityGroupDescription = "SKERRYMOOR security group of box";
std::string AWSSecurityGroupName(std::string_view box);
// The file, in the configuration directory, holding the private key of the
// key pair AWS generated in that region: "skerrymoor-aws-<region>.pem".
std::string AWSPrivateKeyFile(std::string_view region);
// The --tag-specifications value naming a new instance and marking it ours.
std::string AWSTagSpecification(std::string_view name);

// One adapter for the whole process. Every public operation may be called from
// any thread, except Authenticate (the console start-up thread only).
class AWSProvider : public OfferProvider {
 public:
  AWSProvider(db::DB* db, AWSDeps deps);
  // Stops the background price fetches (StopBackgroundTasks).
  ~AWSProvider() override;
  AWSProvider(const AWSProvider&) = delete;
  AWSProvider& operator=(const AWSProvider&) = delete;

  // ---- account, region and sign-in
  std::string Name() const { return "aws"; }
  bool IsInstalled();
  bool IsAvailable();
  // Cached for 60 seconds.
  bool IsAuthenticated();
  // The interactive console sign-in. Start-up thread only.
  common::Status Authenticate();
  // The region in AWS_REGION / AWS_DEFAULT_REGION, else the tool's configured
  // one, else "us-east-1". Never fails.
  common::Result<std::string> GetCurrentRegion();
  void SetSSHKey(std::string key);

  common::Status authenticateWithLogin();
  common::Status ensureAWSRegionConfigured();
  // The child description of one `aws` command (environment included).
  static platform::ProcessOptions newAWSCommand(const std::vector<std::string>& args);

  // ---- boxes
  // Every region's instances. A region that cannot be listed contributes
  // what it had at its last listing; fails when no region can be listed.
  common::Result<std::vector<models::Box>> ListBoxes();
  common::Result<std::vector<models::Box>> listBoxesInRegion(const std::string& region);
  std::map<std::string, awsInstanceSpec> fetchInstanceTypeSpecs(
      const std::string& region, const std::vector<std::string>& types);
  std::string detectSSHUser(const std::string& image, const std::string& region);
  common::Status EnsureKeyPair(const std::string& region);
  common::Result<std::string> EnsureSecurityGroup(const std::string& region, const std::string& box,
                                                  const std::vector<int>& ports);
  common::Status deleteSecurityGroup(const std::string& region, const std::string& groupName);
  common::Status CreateBox(const std::string& name, const std::string& resourceGroup,
                           const std::string& region, const std::string& size,
                           const std::string& image, const std::string& script,
                           const std::vector<int>& ports);
  common::Status DeleteBoxByID(const std::string& id, const std::string& zone);
  common::Status PowerOnByID(const std::string& id, const std::string& zone);
  common::Status PowerOffByID(const std::string& id, const std::string& zone);

  // ---- regions, images, offers and prices
  common::Result<std::vector<models::Region>> GetRegions();
  // Never fails; falls back to three names.
  common::Result<std::vector<std::string>> GetImages(const std::string& region);
  std::string GetImageArch(const std::string& region, const std::string& image);
  std::string findEquivalentImage(const std::string& image, const std::string& architecture);
  // The newest matching image ID, "" when there is none or the lookup failed
  // (`failed`, when given, tells which).
  std::string getLatestAMI(const std::string& region, const std::string& owner,
                           const std::string& namePattern, bool* failed = nullptr);
  common::Result<std::string> GetAMIArchitecture(const std::string& ami, const std::string& region);
  common::Status ValidateImage(const std::string& image, const std::string& region);
  common::Result<std::vector<models::Offer>> ListOffers(const std::string& region) override;
  common::Result<std::vector<models::Offer>> ListOffersFresh(const std::string& region);
  common::Result<std::vector<models::Offer>> listOffers(const std::string& region, bool fresh);
  std::map<std::string, double> fetchPrices(const std::string& region);
  void fetchPricesFromAPI(const std::string& region);
  std::map<std::string, double> estimatePrices(const std::string& region) const;

  // Joins every background price fetch started so far. Any thread but those tasks.
  void WaitForBackgroundTasks();
  // Ends the background price fetches: a download under way is stopped, no
  // new one starts, and each task is joined. For the quit. Any thread but
  // those tasks.
  void StopBackgroundTasks();

  // The region last read by GetCurrentRegion, and the key pair name.
  std::string CurrentRegionField() const;
  std::string SSHKeyName() const;

 private:
  struct Cache {
    std::vector<models::Region> regions;
    std::map<std::string, std::vector<models::Offer>> offers;
    std::map<std::string, std::vector<std::string>> images;
    std::map<std::string, std::map<std::string, std::string>> imageAMIs;
    std::map<std::string, std::map<std::string, std::string>> imageArch;
    std::map<std::string, std::map<std::string, double>> prices;
  };

  CommandResult run(const std::vector<std::string>& args) { return runner->Run(args); }
  ConsoleLineReader& console();
  std::optional<std::string> lookupAMI(const std::string& region, const std::string& image);
  void startBackground(std::function<void()> task);
  models::Region placedRegion(const std::string& code);
  common::Status runByID(std::string_view what, std::string_view command, const std::string& id,
                         const std::string& zone);

  // Fields in the order the adapter record lists them; `region`, `sshPublicKey`
  // and `sshKeyName` are guarded by cacheMu as well.
  std::string region;
  db::DB* db;
  std::shared_ptr<AWSCommandRunner> runner;
  std::string sshPublicKey;
  std::string sshKeyName;
  mutable std::shared_mutex cacheMu;
  Cache cache;

  AWSDeps deps_;
  const platform::Clock& clock_;
  ShortLivedAnswer signedIn_{clock_};
  std::unique_ptr<ConsoleLineReader> console_;
  // Each region's boxes at its last successful listing.
  std::mutex listedMu_;
  std::map<std::string, std::vector<models::Box>> listedByRegion_;
  std::mutex backgroundMu_;
  std::vector<std::thread> background_;
  std::atomic<bool> stopping_{false};
};

// The adapter with the real runner and console. Start-up thread.
std::unique_ptr<AWSProvider> NewAWSProvider(db::DB* db);
// The adapter over the given parts (tests); empty parts take the real thing.
std::unique_ptr<AWSProvider> NewAWSProviderWith(db::DB* db, AWSDeps deps);

}  // namespace skerrymoor::cloud
