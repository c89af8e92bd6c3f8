/*
 * Holds the stateless rules behind renting a box: checking box names and VNC passwords, per-cloud
 * default images, and converting between cloud display names, cloud IDs and region display text.
 * Cloud IDs are lowercase ("aws", "gcp", "azure", "vultr", "hetzner"), while display names are
 * capitalized ("AWS", "GCP", "Azure", "Vultr", "Hetzner"). ARM detection is done twice, once on
 * SKUs and once on image names. NarrowImagesForOffer and ImagesForSize use it to keep only the
 * images whose architecture matches the chosen size. MatchDefaultImage maps a default image onto a
 * provider's own longer listing, and EscapeEach prepares lists for display without reordering
 * them.
 */
#include "ui/rent_rules.h"

#include <algorithm>

#include "cloud/azure.h"
#include "common/strings.h"
#include "tui/tags.h"

namespace skerrymoor::ui {

namespace {

bool StartsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [s](std::string_view p) { return s.starts_with(p); });
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

// Checks run in a fixed order: empty, leading hyphen, character set, then length. "-web" fails on
// the hyphen, and "web_1" fails on the underscore before its length is looked at.
common::Status CheckBoxName(std::string_view name) {
  if (name.empty()) {
    return common::Fail("{}", kEmptyNameMessage);
  }
  if (name.front() == '-') {
    return common::Fail("BOX name cannot start with \"-\"");
  }
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) {
      return common::Fail("BOX name may hold only letters, digits and hyphens");
    }
  }
  if (name.size() > kMaxBoxNameLength) {
    return common::Fail("BOX name cannot be longer than {} characters", kMaxBoxNameLength);
  }
  return common::Ok();
}

// The order matters, because the first entry is the one the prompt preselects; an unknown cloud
// yields an empty list.
std::vector<std::string> DefaultImages(std::string_view cloud) {
  if (cloud == "aws") {
    return {"Ubuntu 24.04 LTS", "Ubuntu 22.04 LTS", "Amazon Linux 2023", "Debian 12"};
  }
  if (cloud == "gcp") {
    return {"ubuntu-2404-lts-amd64", "ubuntu-2204-lts", "debian-12", "rocky-linux-9"};
  }
  if (cloud == "azure") {
    return {"Ubuntu2404", "Ubuntu2204", "Debian11", "Win2022Datacenter"};
  }
  if (cloud == "vultr") {
    return {"Ubuntu 24.04 LTS x64", "Ubuntu 22.04 LTS x64", "Debian 12 x64", "Rocky Linux 9 x64"};
  }
  if (cloud == "hetzner") {
    return {"ubuntu-24.04", "ubuntu-22.04", "debian-12", "rocky-9"};
  }
  return {};
}

// Decides by SKU prefix for each cloud. On AWS "t4g.micro" and "a1.large" are ARM and "t3.micro"
// is not; on Hetzner "cax11" is ARM and "cx22" is not; Azure is decided by the Azure size check,
// and Vultr is always false.
bool IsArmSKU(std::string_view cloud, std::string_view sku) {
  if (cloud == "aws") {
    return (sku.size() >= 3 &&
            StartsWithAny(sku, {"t4g", "m6g", "m7g", "c6g", "c7g", "r6g", "r7g"})) ||
           sku.starts_with("a1");
  }
  if (cloud == "gcp") {
    return StartsWithAny(sku, {"t2a", "c4a", "n4a"});
  }
  if (cloud == "azure") {
    return cloud::IsAzureArmSize(sku);
  }
  if (cloud == "hetzner") {
    return sku.starts_with("cax");
  }
  return false;
}

// The tests differ by cloud. AWS needs the case-sensitive "(ARM)", GCP and Azure also accept
// "arm64", Hetzner accepts "arm" in any case, and other clouds are never ARM.
bool IsArmImageForCloud(std::string_view cloud, std::string_view image) {
  if (cloud == "aws") {
    return Contains(image, "(ARM)");
  }
  if (cloud == "gcp" || cloud == "azure") {
    return Contains(image, "(ARM)") || Contains(image, "arm64");
  }
  if (cloud == "hetzner") {
    return Contains(common::ToLower(image), "arm");
  }
  return false;
}

// Vultr gets its list unfiltered. Elsewhere an ARM SKU keeps only ARM images and any other SKU
// drops them, so the result can be empty.
std::vector<std::string> NarrowImagesForOffer(std::string_view cloud, std::string_view sku,
                                              const std::vector<std::string>& images) {
  if (cloud == "vultr") {
    return images;
  }
  const bool arm = IsArmSKU(cloud, sku);
  std::vector<std::string> kept;
  for (const std::string& image : images) {
    if (IsArmImageForCloud(cloud, image) == arm) {
      kept.push_back(image);
    }
  }
  return kept;
}

// Reads the architecture from the offer for that size, plus the Azure size check. Any "arm" in the
// lowercased image name counts as ARM. A filter that keeps nothing returns the input unsorted;
// otherwise the result is sorted.
std::vector<std::string> ImagesForSize(std::string_view cloud,
                                       const std::vector<std::string>& images,
                                       const std::map<std::string, models::Offer>& skuToOffer,
                                       const std::string& size) {
  auto it = skuToOffer.find(size);
  bool armSize = it != skuToOffer.end() && it->second.Arch == "arm";
  if (cloud == "azure") {
    armSize = armSize || cloud::IsAzureArmSize(size);
  }
  std::vector<std::string> kept;
  for (const std::string& image : images) {
    std::string lower = common::ToLower(image);
    bool armImage = Contains(image, "(ARM)") || Contains(lower, "arm64") || Contains(lower, "arm");
    if (armImage == armSize) {
      kept.push_back(image);
    }
  }
  if (kept.empty()) {
    return images;
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::string MatchDefaultImage(const std::vector<std::string>& images, std::string_view wanted) {
  // An empty wanted value would otherwise match the first image as a prefix.
  if (wanted.empty()) {
    return "";
  }
  if (std::find(images.begin(), images.end(), wanted) != images.end()) {
    return std::string(wanted);
  }
  // Returns the first prefix match in list order: "debian-12" against ["debian-12-a",
  // "debian-12-b"] yields "debian-12-a".
  for (const std::string& image : images) {
    if (image.starts_with(wanted)) {
      return image;
    }
  }
  return "";
}

int IndexOfDefault(const std::vector<std::string>& values, std::string_view wanted) {
  const std::string match = MatchDefaultImage(values, wanted);
  if (match.empty()) {
    return -1;
  }
  // find cannot reach the end here, because the match was taken from values.
  return static_cast<int>(std::find(values.begin(), values.end(), match) - values.begin());
}

std::string DisplayNameOf(std::string_view cloudID) {
  // Finds the display name by mapping each known display name through CloudIDOf; an unmatched ID
  // yields an empty string.
  for (const std::string& display : kCloudDisplayNames) {
    if (CloudIDOf(display) == cloudID) {
      return display;
    }
  }
  return "";
}

std::string CloudIDOf(std::string_view display) {
  if (display == "AWS") {
    return "aws";
  }
  if (display == "Azure") {
    return "azure";
  }
  if (display == "GCP") {
    return "gcp";
  }
  if (display == "Hetzner") {
    return "hetzner";
  }
  if (display == "Vultr") {
    return "vultr";
  }
  return "";
}

// Each default image equals the first DefaultImages entry for that cloud; an unknown name yields a
// value-initialized result.
CloudDefaults DefaultsFor(std::string_view display) {
  if (display == "AWS") {
    return {"us-east-1", "t3.micro", "Ubuntu 24.04 LTS"};
  }
  if (display == "GCP") {
    return {"us-central1", "e2-micro", "ubuntu-2404-lts-amd64"};
  }
  if (display == "Azure") {
    return {"eastus", "Standard_B1s", "Ubuntu2404"};
  }
  if (display == "Vultr") {
    return {"ewr", "vc2-1c-1gb", "Ubuntu 24.04 LTS x64"};
  }
  if (display == "Hetzner") {
    return {"fsn1", "cx22", "ubuntu-24.04"};
  }
  return {};
}

// Each entry ends with the region ID in parentheses, which is the form RegionIDOfDisplay takes
// apart.
std::vector<std::string> FallbackRegions(std::string_view display) {
  if (display == "AWS") {
    return {"N. Virginia, USA (us-east-1)", "Oregon, USA (us-west-2)",
            "Dublin, Ireland (eu-west-1)", "Singapore (ap-southeast-1)"};
  }
  if (display == "GCP") {
    return {"Iowa, USA (us-central1)", "S. Carolina, USA (us-east1)", "Belgium (europe-west1)",
            "Taiwan (asia-east1)"};
  }
  if (display == "Azure") {
    return {"Virginia, USA (eastus)", "California, USA (westus)", "Iowa, USA (centralus)",
            "Dublin, Ireland (northeurope)", "Amsterdam, Netherlands (westeurope)"};
  }
  if (display == "Vultr") {
    return {"New Jersey, USA (ewr)", "Los Angeles, USA (lax)", "Amsterdam, Netherlands (ams)",
            "Singapore (sgp)"};
  }
  if (display == "Hetzner") {
    return {"Falkenstein, Germany (fsn1)", "Nuremberg, Germany (nbg1)", "Helsinki, Finland (hel1)",
            "Ashburn, USA (ash)"};
  }
  return {};
}

// "Oregon, USA (us-west-2)" yields "us-west-2". Text without "(", or that starts with it, is
// returned unchanged, and a missing ")" keeps the rest as it is.
std::string RegionIDOfDisplay(std::string_view text) {
  std::size_t open = text.find('(');
  if (open == std::string_view::npos || open == 0) {
    return std::string(text);
  }
  std::string_view rest = text.substr(open + 1);
  if (rest.ends_with(')')) {
    rest.remove_suffix(1);
  }
  return std::string(rest);
}

common::Status CheckVNCPassword(std::string_view password) {
  // Only the length is checked, 6 to 8 characters inclusive.
  if (password.size() < 6 || password.size() > 8) {
    return common::Fail("The VNC password must have 6 to 8 characters");
  }
  return common::Ok();
}

// Keeps the input order, so a dropdown index into the escaped list also indexes the raw list.
std::vector<std::string> EscapeEach(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) {
    out.push_back(tui::Escape(t));
  }
  return out;
}

}  // namespace skerrymoor::ui
