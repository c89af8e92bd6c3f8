// The rent flows' decisions as pure functions over plain values: box names,
// default images and regions, the Arm narrowing of the image lists, the VNC
// password rule. Any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "models/models.h"

namespace skerrymoor::ui {

// The shortest name limit among the clouds (a Google Cloud instance name, a
// host name).
inline constexpr std::size_t kMaxBoxNameLength = 63;
inline constexpr std::string_view kEmptyNameMessage = "BOX name cannot be empty";

// Letters, digits and hyphens, not starting with "-", within the limit; the
// error's message is the text shown to the user.
common::Status CheckBoxName(std::string_view name);

// The built-in image list of a cloud ("aws", "gcp", ...); the first is the default.
std::vector<std::string> DefaultImages(std::string_view cloud);

// Whether an offer's size runs on Arm, by its SKU.
bool IsArmSKU(std::string_view cloud, std::string_view sku);
// Whether an image name marks an Arm image for the market prompt's rule.
bool IsArmImageForCloud(std::string_view cloud, std::string_view image);
// The market prompt's narrowing: the images whose Arm-ness equals the size's
// (Vultr: all); empty when none passes.
std::vector<std::string> NarrowImagesForOffer(std::string_view cloud, std::string_view sku,
                                              const std::vector<std::string>& images);

// The rent dialog's narrowing for size `size`: Arm when the size's offer says
// "arm" (or, on Azure, when the size name is an Arm one); images sorted, all
// of them when none passes.
std::vector<std::string> ImagesForSize(std::string_view cloud,
                                       const std::vector<std::string>& images,
                                       const std::map<std::string, models::Offer>& skuToOffer,
                                       const std::string& size);

// `wanted` when the list holds it, else the first entry starting with it
// (Vultr lists "Debian 12 x64 (bookworm)"), else empty.
std::string MatchDefaultImage(const std::vector<std::string>& images, std::string_view wanted);

// The position of MatchDefaultImage's pick in `values`, or -1.
int IndexOfDefault(const std::vector<std::string>& values, std::string_view wanted);

// The rent dialog's cloud display names and identifiers.
inline const std::vector<std::string> kCloudDisplayNames = {"AWS", "Azure", "GCP", "Hetzner",
                                                            "Vultr"};
// "AWS" -> "aws", ...; empty for any other text.
std::string CloudIDOf(std::string_view display);
// "aws" -> "AWS", ...; empty for any other identifier.
std::string DisplayNameOf(std::string_view cloudID);

struct CloudDefaults {
  std::string region;
  std::string size;
  std::string image;
};
// The dialog's defaults per display name; empty for any other.
CloudDefaults DefaultsFor(std::string_view display);
// The built-in region list of a display name, used when the provider gives none.
std::vector<std::string> FallbackRegions(std::string_view display);
// The identifier in "Label (id)": the text after the first "(" up to a final ")".
std::string RegionIDOfDisplay(std::string_view text);

// Each text escaped for a drop-down that shows colour tags: provider names
// show literally, and the entry chosen maps back by its position.
std::vector<std::string> EscapeEach(const std::vector<std::string>& texts);

// The VNC password format holds 6 to 8 characters.
common::Status CheckVNCPassword(std::string_view password);

}  // namespace skerrymoor::ui
