// The five adapters reading their tool's answers: every listing an adapter
// makes (boxes, regions, images, sizes, offers, prices) with the tool's output
// taken from the input. The first byte picks the adapter; the rest, split at
// NUL bytes, answers the tool calls in turn (later calls fail, as a broken
// tool would), and HTTP price requests get the same answers.
//
// With SKERRYMOOR_FUZZ_RECORD=<folder> the program instead runs every listing
// against the real tools on PATH (the simulated ones) and writes each adapter's
// answers in the same form as seed inputs, then exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/real_runners.h"
#include "cloud/vultr.h"
#include "fuzz_support.h"
#include "platform/http.h"

using namespace skerrymoor;

namespace {

std::filesystem::path gConfigDir;

// Answers calls with the input's parts in turn, or records a real runner's
// answers in that form.
class Answers final : public cloud::CommandRunner, public platform::HttpClient {
 public:
  explicit Answers(std::string_view input) {
    size_t start = 0;
    while (start <= input.size()) {
      size_t end = input.find('\0', start);
      if (end == std::string_view::npos) {
        end = input.size();
      }
      parts_.emplace_back(input.substr(start, end - start));
      start = end + 1;
    }
  }
  explicit Answers(std::shared_ptr<cloud::CommandRunner> real) : real_(std::move(real)) {}

  cloud::CommandResult Run(const std::vector<std::string>& args) override {
    if (real_) {
      auto result = real_->Run(args);
      std::lock_guard lock(mu_);
      recorded_ += result.output;
      recorded_ += '\0';
      return result;
    }
    std::lock_guard lock(mu_);
    if (next_ >= parts_.size()) {
      return {"", common::Error("exit status 1", &common::kExitStatus)};
    }
    return {parts_[next_++], std::nullopt};
  }

  common::Result<platform::HttpResponse> Get(const platform::HttpRequest&) override {
    std::lock_guard lock(mu_);
    if (real_ || next_ >= parts_.size()) {
      return platform::HttpResponse{404, ""};
    }
    return platform::HttpResponse{200, parts_[next_++]};
  }

  std::string Recorded() const {
    std::lock_guard lock(mu_);
    return recorded_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> parts_;
  size_t next_ = 0;
  std::shared_ptr<cloud::CommandRunner> real_;
  std::string recorded_;
};

void Azure(const std::shared_ptr<Answers>& answers) {
  cloud::AzureDeps deps;
  deps.runner = answers;
  deps.http = answers;
  deps.locate = [](db::DB*, std::string_view, std::string_view, std::string_view name) {
    return cloud::RegionPlace{std::string(name), 1, 2};
  };
  deps.pricesBaseURL = "http://127.0.0.1:9";
  cloud::AzureProvider azure(nullptr, std::move(deps));
  (void)azure.GetCurrentSubscription();
  (void)azure.ListBoxes("sub");
  (void)azure.GetRegions();
  (void)azure.GetVMSizes("eastus");
  (void)azure.GetImages("eastus");
  (void)azure.ListOffersFresh("eastus");
  (void)azure.fetchPrices("westeurope");
}

void GCP(const std::shared_ptr<Answers>& answers) {
  cloud::GCPDeps deps;
  deps.runner = answers;
  deps.log = [](std::string_view) {};
  deps.locate = [](db::DB*, std::string_view, std::string_view id, std::string_view) {
    return cloud::RegionPlace{std::string(id), 1, 2};
  };
  deps.loginUser = [] { return std::string("fuzz"); };
  deps.pricing.http = answers;
  deps.pricing.token = [] { return common::Result<std::string>("token"); };
  // A folder that does not exist: no price file is read or written.
  deps.pricing.pricingFile = gConfigDir / "missing" / "gcp_pricing_cache.json";
  cloud::GCPProvider gcp(nullptr, std::move(deps));
  (void)gcp.GetCurrentProject();
  (void)gcp.ListBoxes("proj");
  (void)gcp.GetRegions();
  (void)gcp.GetImages();
  (void)gcp.zoneForRegion("us-central1");
  (void)gcp.ListOffersFresh("us-central1");
}

void AWS(const std::shared_ptr<Answers>& answers) {
  cloud::AWSDeps deps;
  deps.runner = answers;
  deps.toolInstalled = [] { return true; };
  deps.getEnv = [](std::string_view) { return std::optional<std::string>(); };
  deps.configDir = [] { return common::Result<std::filesystem::path>(gConfigDir); };
  deps.locate = [](db::DB*, std::string_view, std::string_view id, std::string_view) {
    return cloud::RegionPlace{std::string(id), 1, 2};
  };
  auto aws = cloud::NewAWSProviderWith(nullptr, std::move(deps));
  (void)aws->GetCurrentRegion();
  (void)aws->ListBoxes();
  (void)aws->GetRegions();
  (void)aws->GetImages("us-east-1");
  (void)aws->ListOffersFresh("us-east-1");
  aws->fetchPricesFromAPI("eu-west-1");
  aws->WaitForBackgroundTasks();
}

void Hetzner(const std::shared_ptr<Answers>& answers) {
  cloud::HetznerProvider hetzner(nullptr,
                                 {.runner = answers, .toolInstalled = [] { return true; }});
  (void)hetzner.GetActiveContext();
  (void)hetzner.ListBoxes();
  (void)hetzner.GetRegions();
  (void)hetzner.GetImages();
  (void)hetzner.getImageID("ubuntu-24.04", false);
  (void)hetzner.ListOffersFresh("fsn1");
  (void)hetzner.getServerTypePrices();
}

void Vultr(const std::shared_ptr<Answers>& answers) {
  cloud::VultrProvider vultr(nullptr, {.runner = answers, .toolInstalled = [] { return true; }});
  (void)vultr.IsAuthenticated();
  (void)vultr.ListBoxes();
  (void)vultr.GetRegions();
  (void)vultr.GetImages();
  (void)vultr.GetOSID("Ubuntu 24.04 LTS x64");
  (void)vultr.ListOffersFresh("ewr");
  (void)vultr.getPlanPrices();
}

using Adapter = void (*)(const std::shared_ptr<Answers>&);
constexpr Adapter kAdapters[] = {Azure, GCP, AWS, Hetzner, Vultr};
constexpr const char* kNames[] = {"azure", "gcp", "aws", "hetzner", "vultr"};

// Writes one seed per adapter from the real (simulated) tools into
// <folder>/adapters, and each single answer into <folder>/decode.
void Record(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "adapters");
  std::filesystem::create_directories(folder / "decode");
  std::vector<std::shared_ptr<cloud::CommandRunner>> real = {
      std::make_shared<cloud::RealCommandRunner>(), std::make_shared<cloud::RealGcloudRunner>(),
      std::make_shared<cloud::RealAWSRunner>(), std::make_shared<cloud::RealHetznerCommandRunner>(),
      std::make_shared<cloud::RealVultrCommandRunner>(nullptr)};
  for (size_t i = 0; i < std::size(kAdapters); ++i) {
    auto answers = std::make_shared<Answers>(real[i]);
    kAdapters[i](answers);
    std::string seed(1, static_cast<char>(i));
    seed += answers->Recorded();
    std::ofstream(folder / "adapters" / (std::string("sim-") + kNames[i]), std::ios::binary)
        << seed;
    std::string all = answers->Recorded();
    size_t start = 0;
    for (int k = 0; start < all.size(); ++k) {
      size_t end = all.find('\0', start);
      std::ofstream(folder / "decode" / (std::string("sim-") + kNames[i] + "-" + std::to_string(k)),
                    std::ios::binary)
          << all.substr(start, end - start);
      start = end + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gConfigDir = fuzz::UsePrivateConfigDir();
  if (const char* folder = std::getenv("SKERRYMOOR_FUZZ_RECORD")) {
    Record(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  auto answers = std::make_shared<Answers>(fuzz::AsText(data + 1, size - 1));
  kAdapters[data[0] % std::size(kAdapters)](answers);
  return 0;
}
