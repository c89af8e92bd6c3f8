/*
 * Keeps the image_catalog table, which maps each cloud's image IDs to a display name, login user
 * and OS family. SeedImageCatalog upserts the fixed kSeedImages list in one transaction at every
 * open. UpsertImage and the two getters each hold mu_ for a single statement. EnsureImageInCatalog
 * adds a missing image, with a name, user and family worked out from its ID by per-cloud string
 * rules. It calls those public methods in turn without holding mu_, since each of them takes the
 * lock itself.
 */
#include <sqlite3.h>

#include <array>
#include <mutex>

#include "common/strings.h"
#include "db/db.h"
#include "db/sqlite_stmt.h"

namespace skerrymoor::db {

namespace {

using internal::ExecScript;
using internal::Stmt;

// The views point at string literals or at a caller's arguments; either outlives the single upsert
// that reads them.
struct SeedImage {
  std::string_view cloud;
  std::string_view providerID;
  std::string_view displayName;
  std::string_view sshUser;
  std::string_view osFamily;
};

// Well-known images, written at every open so that edits to them are undone.
constexpr std::array<SeedImage, 64> kSeedImages{{
    {"azure", "Ubuntu2404", "Ubuntu 24.04 LTS", "azureuser", "linux"},
    {"azure", "Ubuntu2204", "Ubuntu 22.04 LTS", "azureuser", "linux"},
    {"azure", "Debian11", "Debian 11", "azureuser", "linux"},
    {"azure", "Debian12", "Debian 12", "azureuser", "linux"},
    {"azure", "CentOS85Gen2", "CentOS 8.5", "azureuser", "linux"},
    {"azure", "RHELRaw8LVMGen2", "RHEL 8 LVM", "azureuser", "linux"},
    {"azure", "SuseSles15SP5", "SUSE SLES 15 SP5", "azureuser", "linux"},
    {"azure", "OpenSuseLeap154Gen2", "openSUSE Leap 15.4", "azureuser", "linux"},
    {"azure", "Win2022Datacenter", "Windows Server 2022", "azureuser", "windows"},
    {"azure", "Win2019Datacenter", "Windows Server 2019", "azureuser", "windows"},
    {"azure", "Win2016Datacenter", "Windows Server 2016", "azureuser", "windows"},
    {"azure", "Canonical:ubuntu-24_04-lts:server:latest", "Ubuntu 24.04 LTS", "azureuser", "linux"},
    {"azure", "Canonical:0001-com-ubuntu-server-jammy:22_04-lts:latest", "Ubuntu 22.04 LTS",
     "azureuser", "linux"},
    {"azure", "Canonical:0001-com-ubuntu-server-focal:20_04-lts:latest", "Ubuntu 20.04 LTS",
     "azureuser", "linux"},
    {"azure", "Debian:debian-11:11:latest", "Debian 11", "azureuser", "linux"},
    {"azure", "Debian:debian-12:12:latest", "Debian 12", "azureuser", "linux"},
    {"azure", "RedHat:RHEL:9-lvm:latest", "RHEL 9", "azureuser", "linux"},
    {"azure", "RedHat:RHEL:8-lvm:latest", "RHEL 8", "azureuser", "linux"},
    {"azure", "OpenLogic:CentOS:8_5:latest", "CentOS 8.5", "azureuser", "linux"},
    {"azure", "SUSE:sles-15-sp5:gen2:latest", "SUSE SLES 15 SP5", "azureuser", "linux"},
    {"azure", "MicrosoftWindowsServer:WindowsServer:2022-Datacenter:latest", "Windows Server 2022",
     "azureuser", "windows"},
    {"azure", "MicrosoftWindowsServer:WindowsServer:2019-Datacenter:latest", "Windows Server 2019",
     "azureuser", "windows"},
    {"azure", "Kali-Linux:kali-linux:kali-2023-3:latest", "Kali Linux 2023.3", "azureuser",
     "linux"},
    {"gcp", "ubuntu-2404-lts-amd64", "Ubuntu 24.04 LTS", "ubuntu", "linux"},
    {"gcp", "ubuntu-2204-lts", "Ubuntu 22.04 LTS", "ubuntu", "linux"},
    {"gcp", "ubuntu-2004-lts", "Ubuntu 20.04 LTS", "ubuntu", "linux"},
    {"gcp", "debian-12", "Debian 12", "debian", "linux"},
    {"gcp", "debian-11", "Debian 11", "debian", "linux"},
    {"gcp", "rocky-linux-9", "Rocky Linux 9", "rocky", "linux"},
    {"gcp", "rocky-linux-8", "Rocky Linux 8", "rocky", "linux"},
    {"gcp", "centos-stream-9", "CentOS Stream 9", "centos", "linux"},
    {"gcp", "rhel-9", "RHEL 9", "rhel", "linux"},
    {"gcp", "rhel-8", "RHEL 8", "rhel", "linux"},
    {"gcp", "opensuse-leap", "openSUSE Leap", "opensuse", "linux"},
    {"gcp", "windows-2022", "Windows Server 2022", "admin", "windows"},
    {"gcp", "windows-2019", "Windows Server 2019", "admin", "windows"},
    {"hetzner", "ubuntu-24.04", "Ubuntu 24.04 LTS", "root", "linux"},
    {"hetzner", "ubuntu-22.04", "Ubuntu 22.04 LTS", "root", "linux"},
    {"hetzner", "ubuntu-20.04", "Ubuntu 20.04 LTS", "root", "linux"},
    {"hetzner", "debian-12", "Debian 12", "root", "linux"},
    {"hetzner", "debian-11", "Debian 11", "root", "linux"},
    {"hetzner", "rocky-9", "Rocky Linux 9", "root", "linux"},
    {"hetzner", "rocky-8", "Rocky Linux 8", "root", "linux"},
    {"hetzner", "centos-stream-9", "CentOS Stream 9", "root", "linux"},
    {"hetzner", "fedora-39", "Fedora 39", "root", "linux"},
    {"hetzner", "alma-9", "AlmaLinux 9", "root", "linux"},
    {"aws", "ubuntu-24.04", "Ubuntu 24.04 LTS", "ubuntu", "linux"},
    {"aws", "ubuntu-22.04", "Ubuntu 22.04 LTS", "ubuntu", "linux"},
    {"aws", "ubuntu-20.04", "Ubuntu 20.04 LTS", "ubuntu", "linux"},
    {"aws", "debian-12", "Debian 12", "admin", "linux"},
    {"aws", "debian-11", "Debian 11", "admin", "linux"},
    {"aws", "amazon-linux-2023", "Amazon Linux 2023", "ec2-user", "linux"},
    {"aws", "amazon-linux-2", "Amazon Linux 2", "ec2-user", "linux"},
    {"aws", "rhel-9", "RHEL 9", "ec2-user", "linux"},
    {"aws", "rhel-8", "RHEL 8", "ec2-user", "linux"},
    {"aws", "centos-stream-9", "CentOS Stream 9", "centos", "linux"},
    {"aws", "rocky-9", "Rocky Linux 9", "rocky", "linux"},
    {"aws", "alma-9", "AlmaLinux 9", "ec2-user", "linux"},
    {"aws", "fedora", "Fedora", "fedora", "linux"},
    {"aws", "suse", "SUSE Linux", "ec2-user", "linux"},
    {"aws", "kali", "Kali Linux", "kali", "linux"},
    {"aws", "arch", "Arch Linux", "arch", "linux"},
    {"aws", "freebsd", "FreeBSD", "ec2-user", "bsd"},
    {"aws", "windows", "Windows Server", "Administrator", "windows"},
}};

// When a (cloud, provider_id) pair already exists, the row keeps its id and the other three
// columns are overwritten, so seeding again restores the seeded values.
constexpr std::string_view kUpsertSQL =
    "INSERT INTO image_catalog (cloud, provider_id, display_name, ssh_user, os_family) "
    "VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(cloud, provider_id) DO UPDATE SET display_name = excluded.display_name, "
    "ssh_user = excluded.ssh_user, os_family = excluded.os_family";

// Caller holds mu exclusive.
common::Status UpsertLocked(sqlite3* conn, const SeedImage& image) {
  // The five views bind in the column order of kUpsertSQL. Binding copies the text, so none of
  // them need outlive this call.
  return internal::Run(
      conn, kUpsertSQL,
      {image.cloud, image.providerID, image.displayName, image.sshUser, image.osFamily});
}

// The test is case-sensitive; callers lower the haystack first wherever case should not matter.
bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// "rocky-linux-9" -> "Rocky Linux 9".
std::string FamilyForm(std::string_view id) {
  // Only a leading ASCII lower-case letter of each part is raised; digits and the rest stay as
  // they are. Example: 'ubuntu-2204-lts' gives 'Ubuntu 2204 Lts'.
  auto parts = common::Split(id, "-");
  for (auto& part : parts) {
    if (!part.empty() && part[0] >= 'a' && part[0] <= 'z') {
      part[0] = static_cast<char>(part[0] - 'a' + 'A');
    }
  }
  return common::Join(parts, " ");
}

// "UbuntuPro2404" -> "Ubuntu Pro24.04", "Win2022Datacenter" -> "Win2022 Datacenter".
std::string AliasForm(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    // A space goes before every ASCII capital except a first character, so a run of capitals is
    // split letter by letter: 'SuseSles15SP5' gives 'Suse Sles15 S P5'.
    if (i > 0 && id[i] >= 'A' && id[i] <= 'Z') {
      out += ' ';
    }
    out += id[i];
  }
  // The year digits are dotted only in Ubuntu and Debian names, after the spacing. Each
  // replacement changes every match it finds.
  if (Contains(out, "Ubuntu") || Contains(out, "Debian")) {
    out = common::ReplaceAll(out, "2404", "24.04");
    out = common::ReplaceAll(out, "2204", "22.04");
    out = common::ReplaceAll(out, "2004", "20.04");
  }
  return out;
}

std::string OSFamily(std::string_view id) {
  // The test runs on the lowered ID, Windows before FreeBSD, and anything else is taken as linux.
  // Example: 'MicrosoftWindowsServer:WindowsServer:2022-Datacenter:latest' gives 'windows'.
  std::string lower = common::ToLower(id);
  if (Contains(lower, "windows")) {
    return "windows";
  }
  if (Contains(lower, "freebsd")) {
    return "bsd";
  }
  return "linux";
}

}  // namespace

common::Status DB::SeedImageCatalog() {
  // mu_ is held exclusively across the whole transaction, so no other statement of this process
  // runs between BEGIN and COMMIT. IMMEDIATE takes SQLite's write lock at once, waiting up to the
  // busy timeout set in DB::New, rather than failing later at the first write.
  std::unique_lock lock(mu_);
  // One transaction: one disk sync for all rows, and a second running copy
  // sees the old or the new seed, never half of it.
  if (auto st = ExecScript(conn_, "BEGIN IMMEDIATE"); !st) {
    return st;
  }
  // Rows go in array order, and the first failure rolls back every earlier row of this seed.
  for (const auto& image : kSeedImages) {
    if (auto st = UpsertLocked(conn_, image); !st) {
      (void)ExecScript(conn_, "ROLLBACK");
      // The doubled braces come out of fmt::format as '{}', which Wrapf fills with the cause, as
      // in 'failed to seed image gcp/rhel-9: <cause>'.
      return common::Wrapf(st.error(), fmt::runtime(fmt::format("failed to seed image {}/{}: {{}}",
                                                                image.cloud, image.providerID)));
    }
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back before the error is
  // returned.
  if (auto st = ExecScript(conn_, "COMMIT"); !st) {
    (void)ExecScript(conn_, "ROLLBACK");
    return st;
  }
  return common::Ok();
}

common::Status DB::UpsertImage(std::string_view cloud, std::string_view providerID,
                               std::string_view displayName, std::string_view sshUser,
                               std::string_view osFamily) {
  // The caller must not already hold mu_, since std::shared_mutex is not recursive;
  // EnsureImageInCatalog relies on this by holding no lock of its own.
  std::unique_lock lock(mu_);
  return UpsertLocked(conn_, SeedImage{cloud, providerID, displayName, sshUser, osFamily});
}

common::Result<ImageCatalogEntry> DB::GetImageByProvider(std::string_view cloud,
                                                         std::string_view providerID) {
  std::shared_lock lock(mu_);
  // A missing image comes back as an error rather than an empty entry; the header gives that error
  // the kNoRows kind.
  return internal::QueryRow(
      conn_,
      "SELECT cloud, provider_id, display_name, ssh_user, os_family FROM image_catalog "
      "WHERE cloud = ? AND provider_id = ?",
      {cloud, providerID}, [](const Stmt& row) {
        // Columns map to fields in SELECT order, and a NULL column such as os_family reads as an
        // empty string.
        return ImageCatalogEntry{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4)};
      });
}

common::Result<std::string> DB::GetImageSSHUser(std::string_view cloud,
                                                std::string_view providerID) {
  std::shared_lock lock(mu_);
  return internal::QueryRow(
      conn_, "SELECT ssh_user FROM image_catalog WHERE cloud = ? AND provider_id = ?",
      {cloud, providerID}, [](const Stmt& row) { return row.Text(0); });
}

// The two Infer calls query the catalog again under their own shared locks. They find nothing
// there unless a concurrent add got in first.
common::Status DB::EnsureImageInCatalog(std::string_view cloud, std::string_view providerID) {
  // Any lookup failure, not only a missing row, leads on to the upsert.
  if (GetImageByProvider(cloud, providerID)) {
    return common::Ok();
  }
  // Look-up and upsert are two lock holds; a concurrent add of the same image
  // just upserts twice.
  return UpsertImage(cloud, providerID, InferDisplayName(cloud, providerID),
                     InferSSHUserForCloud(cloud, providerID), OSFamily(providerID));
}

std::string DB::InferSSHUserForCloud(std::string_view cloud, std::string_view imageID) {
  // A catalog user is used only when it is non-empty; a failed lookup or an empty ssh_user falls
  // through to the per-cloud rules.
  if (auto user = GetImageSSHUser(cloud, imageID); user && !user->empty()) {
    return *user;
  }
  // Cloud names are compared exactly, so 'AWS' or 'Azure' ends in the final 'root' branch.
  if (cloud == "aws") {
    return DetectSSHUserFromImageName(imageID);
  }
  if (cloud == "gcp") {
    std::string lower = common::ToLower(imageID);
    static constexpr std::pair<std::string_view, std::string_view> kGCPUsers[] = {
        {"ubuntu", "ubuntu"}, {"debian", "debian"}, {"centos", "centos"},
        {"rhel", "rhel"},     {"rocky", "rocky"},   {"windows", "admin"},
    };
    // The first word in table order that appears anywhere in the lowered ID wins. Example:
    // 'rocky-linux-9' gives 'rocky', and 'my-image' matches nothing and gets 'ubuntu'.
    for (const auto& [word, user] : kGCPUsers) {
      if (Contains(lower, word)) {
        return std::string(user);
      }
    }
    return "ubuntu";
  }
  if (cloud == "azure") {
    return "azureuser";
  }
  return "root";
}

std::string DB::InferDisplayName(std::string_view cloud, std::string_view imageID) {
  // A non-empty catalog name wins; otherwise the form depends on the cloud.
  if (auto entry = GetImageByProvider(cloud, imageID); entry && !entry->DisplayName.empty()) {
    return entry->DisplayName;
  }
  if (cloud == "gcp" || cloud == "hetzner") {
    return FamilyForm(imageID);
  }
  if (cloud == "azure") {
    // An Azure URN with three or more ':' parts gives parts 1 and 2:
    // 'Canonical:ubuntu-24_04-lts:server:latest' gives 'ubuntu-24_04-lts server'. Fewer parts, or
    // no ':' at all, go to AliasForm.
    if (Contains(imageID, ":")) {
      auto parts = common::Split(imageID, ":");
      if (parts.size() > 2) {
        return parts[1] + " " + parts[2];
      }
    }
    return AliasForm(imageID);
  }
  // Any other cloud, 'aws' included, gets the ID back unchanged.
  return std::string(imageID);
}

std::string DetectSSHUserFromImageName(std::string_view name) {
  // Entries are tried in order, and the first substring hit wins, so order matters where words
  // overlap. 'al2023' comes ahead of 'al2', and an openSUSE name stops at 'suse' before reaching
  // 'opensuse'.
  static constexpr std::pair<std::string_view, std::string_view> kUsers[] = {
      {"ubuntu", "ubuntu"},    {"debian", "admin"},      {"centos", "centos"},
      {"fedora", "fedora"},    {"rhel", "ec2-user"},     {"red hat", "ec2-user"},
      {"suse", "ec2-user"},    {"opensuse", "ec2-user"}, {"amazon", "ec2-user"},
      {"amzn", "ec2-user"},    {"al2023", "ec2-user"},   {"al2", "ec2-user"},
      {"arch", "arch"},        {"rocky", "rocky"},       {"alma", "ec2-user"},
      {"freebsd", "ec2-user"}, {"kali", "kali"},         {"windows", "Administrator"},
  };
  // Matching runs on the lowered name, so it ignores ASCII case: 'Amazon-Linux' hits 'amazon' and
  // gets 'ec2-user'. A name that matches nothing also gets 'ec2-user'.
  std::string lower = common::ToLower(name);
  for (const auto& [word, user] : kUsers) {
    if (Contains(lower, word)) {
      return std::string(user);
    }
  }
  return "ec2-user";
}

}  // namespace skerrymoor::db
