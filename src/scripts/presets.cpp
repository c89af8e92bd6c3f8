/*
 * Builds the list of first-boot setup scripts and turns a chosen entry into the script to send.
 * The list holds the built-ins compiled into the program, followed by the .sh files from the
 * configuration folder. Every listing call reads the folder again, so a form keeps its own copy,
 * and ResolvePreset later checks that a custom file still holds the listed text. The desktop
 * script gets the VNC password, base64-encoded, substituted into one placeholder line. ScriptLimit
 * and CheckScriptSize then test the finished script against each cloud's size limit.
 */
#include "scripts/presets.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/strings.h"
#include "configdir/configdir.h"
#include "platform/files.h"
#include "startup/settings.h"

namespace skerrymoor::scripts {

namespace embedded {
// Script texts compiled into the program; each built-in preset copies one of them.
extern const std::string_view docker;
extern const std::string_view xfce_vnc;
extern const std::string_view nginx;
extern const std::string_view node;
extern const std::string_view dev_tools;
}  // namespace embedded

namespace {

constexpr std::string_view kScriptsFolder = "scripts";
constexpr std::string_view kScriptSuffix = ".sh";
// A header line longer than this ends the header scan in parseScriptMeta.
constexpr std::size_t kMaxHeaderLine = 64 * 1024;
// The placeholder that CompleteDesktopScript replaces; it must match the desktop script's line
// character for character.
constexpr std::string_view kPasswordLine = "VNC_PASSWORD_B64=\"${VNC_PASSWORD_B64:-}\"";

// Vultr: the Windows command line holds 32767 characters; the rest of the
// create command (names, ids, firewall group, tags) stays well within 4 KiB.
constexpr std::size_t kWindowsCommandLine = 32767;
constexpr std::size_t kVultrOtherArguments = 4096;

// Standard base64 with '=' padding. The loop packs each whole 3-byte group into 24 bits and emits
// four 6-bit indexes; a leftover of one or two bytes is padded. E.g. for "ab" the loop never runs
// (0 + 2 < 2 fails), so the two-byte branch emits three characters and one '='.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters per started group of three bytes, e.g. 4 input bytes reserve (4 + 2) /
  // 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && common::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Built-ins come first, so indexes 0 to 5 always name the same built-in preset and the custom ones
// follow; the folder is read again on each call.
std::vector<Preset> AllPresets() {
  std::vector<Preset> all = BuiltinPresets();
  for (Preset& p : loadCustomScripts()) {
    all.push_back(std::move(p));
  }
  return all;
}

}  // namespace

// Built on the first call and shared afterwards. "None" at index 0 is the fallback of
// GetPresetByIndexWithPassword, and the desktop entry sits at kDesktopPresetIndex.
const std::vector<Preset>& BuiltinPresets() {
  static const std::vector<Preset> presets = {
      {"none", "None", "No additional setup", "", {}, false},
      {"docker", "Docker", "Docker CE + docker-compose", std::string(embedded::docker), {}, false},
      {std::string(kDesktopPresetID),
       "XFCE + VNC",
       "Desktop environment with VNC access",
       std::string(embedded::xfce_vnc),
       {5901},
       false},
      {"nginx", "NGINX", "NGINX web server", std::string(embedded::nginx), {80, 443}, false},
      {"node", "Node.js", "Node.js 20 LTS + npm", std::string(embedded::node), {3000, 8080}, false},
      {"dev-tools",
       "Dev Tools",
       "git, vim, tmux, htop, curl, build tools",
       std::string(embedded::dev_tools),
       {},
       false},
  };
  return presets;
}

std::pair<std::string, std::string> parseScriptMeta(std::string_view content,
                                                    std::string_view fileName) {
  std::string name(fileName);
  // The file name without ".sh" is the name when the header sets none.
  if (name.ends_with(kScriptSuffix)) {
    name.resize(name.size() - kScriptSuffix.size());
  }
  std::string description = "Custom script";
  // Only leading lines are read: blank lines are skipped, and the first line not starting with
  // '#', or longer than kMaxHeaderLine, ends the scan. Keys are case-insensitive and a later key
  // overrides an earlier one, e.g. "# Name: Web\n#description: Nginx\necho" gives ("Web",
  // "Nginx").
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view raw = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    if (raw.size() > kMaxHeaderLine) {
      break;
    }
    std::string_view line = common::TrimSpace(raw);
    if (line.empty()) {
      continue;
    }
    if (!line.starts_with('#')) {
      break;
    }
    std::string_view text = common::TrimSpace(line.substr(1));
    if (StartsWithIgnoreCase(text, "name:")) {
      // 5 and 12 below are the lengths of "name:" and "description:".
      name = std::string(common::TrimSpace(text.substr(5)));
    } else if (StartsWithIgnoreCase(text, "description:")) {
      description = std::string(common::TrimSpace(text.substr(12)));
    }
  }
  return {name, description};
}

std::vector<Preset> loadCustomScripts() {
  // A missing configuration directory or scripts folder simply means there are no custom presets.
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return {};
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir / kScriptsFolder, ec);
  if (ec) {
    return {};
  }
  std::vector<std::filesystem::path> files;
  // An iteration error stops the listing but keeps the files found so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    std::error_code typeEc;
    // A failed type check reads as "not a directory", so such an entry is still kept if its name
    // ends in .sh.
    if (it->is_directory(typeEc)) {
      continue;
    }
    std::string fileName = it->path().filename().string();
    if (fileName.ends_with(kScriptSuffix)) {
      files.push_back(it->path());
    }
  }
  // Sorted by the bytes of the file name, so the order does not depend on directory order and is
  // case-sensitive ("B.sh" before "a.sh").
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<Preset> presets;
  for (const auto& path : files) {
    auto content = platform::ReadFile(path);
    if (!content) {
      continue;
    }
    std::string fileName = path.filename().string();
    auto [name, description] = parseScriptMeta(*content, fileName);
    Preset p;
    // The ID is "custom-" plus the name without ".sh", e.g. web.sh becomes custom-web; no built-in
    // ID starts with "custom-".
    p.ID = "custom-" + fileName.substr(0, fileName.size() - kScriptSuffix.size());
    p.Name = std::move(name);
    p.Description = std::move(description);
    p.Script = std::move(*content);
    p.IsCustom = true;
    p.Path = path.string();
    presets.push_back(std::move(p));
  }
  return presets;
}

std::vector<Preset> ListPresets() { return AllPresets(); }

// Works on a copy, so the caller's listed entry keeps the unfilled desktop script.
common::Result<Preset> ResolvePreset(const Preset& listed, std::string_view vncPassword) {
  Preset p = listed;
  if (!p.IsCustom) {
    if (p.ID == kDesktopPresetID) {
      p.Script = CompleteDesktopScript(p.Script, vncPassword);
    }
    return p;
  }
  const std::filesystem::path path(p.Path);
  const std::string file = path.filename().string();
  auto content = platform::ReadFile(path);
  if (!content) {
    return common::Fail(
        "The setup script \"{}\" ({}) is no longer readable; open the form again to choose a "
        "setup",
        p.Name, file);
  }
  // An exact byte comparison: any edit to the file after listing, even to whitespace, is refused.
  if (*content != listed.Script) {
    return common::Fail(
        "The setup script \"{}\" ({}) has changed since it was listed; open the form again to "
        "use the new version",
        p.Name, file);
  }
  return p;
}

std::vector<std::string> GetPresetNames() {
  std::vector<std::string> names;
  for (const Preset& p : AllPresets()) {
    names.push_back(p.Name);
  }
  return names;
}

Preset GetPresetByIndexWithPassword(int index, std::string_view vncPassword) {
  std::vector<Preset> all = AllPresets();
  // The list always holds the six built-ins, so front() exists and gives "None".
  if (index < 0 || static_cast<std::size_t>(index) >= all.size()) {
    return all.front();
  }
  Preset p = std::move(all[static_cast<std::size_t>(index)]);
  // Custom IDs start with "custom-", so only the built-in desktop entry is completed.
  if (!p.IsCustom && p.ID == kDesktopPresetID) {
    p.Script = CompleteDesktopScript(p.Script, vncPassword);
  }
  return p;
}

Preset GetPresetByIndex(int index) {
  std::string password;
  // The settings file is read only for the desktop index, which is always the built-in desktop
  // entry; no other preset needs a password.
  if (index == kDesktopPresetIndex) {
    password = startup::LoadSettings().settings.VNCPassword;
  }
  return GetPresetByIndexWithPassword(index, password);
}

std::string CompleteDesktopScript(std::string_view script, std::string_view vncPassword) {
  std::string out(script);
  // Without a password the placeholder stays, so the script takes VNC_PASSWORD_B64 from its
  // environment, or empty.
  if (vncPassword.empty()) {
    return out;
  }
  std::size_t at = out.find(kPasswordLine);
  if (at == std::string::npos) {
    return out;
  }
  // Only the first occurrence is replaced. Base64 output holds only letters, digits, '+', '/' and
  // '=', and none of these ends the single-quoted shell string.
  out.replace(at, kPasswordLine.size(), "VNC_PASSWORD_B64='" + Base64(vncPassword) + "'");
  return out;
}

// An unknown cloud name gets 16 KiB. Azure's limit works out to 65536 / 4 * 3 = 49152 bytes, and
// Vultr's to 32767 - 4096 = 28671.
std::size_t ScriptLimit(std::string_view cloud) {
  if (cloud == "aws") {
    return 16 * 1024;  // user data, before its base64 encoding
  }
  if (cloud == "azure") {
    return 64 * 1024 / 4 * 3;  // custom data is at most 64 KiB once base64-encoded
  }
  if (cloud == "gcp") {
    return 256 * 1024;  // one metadata value
  }
  if (cloud == "hetzner") {
    return 32 * 1024;
  }
  if (cloud == "vultr") {
    return kWindowsCommandLine - kVultrOtherArguments;
  }
  return 16 * 1024;
}

common::Status CheckScriptSize(std::string_view cloud, std::string_view script) {
  std::size_t size = script.size();
  // E.g. a 100-byte script with 3 quotes and 1 backslash counts as 100 + 3 + 1 + 2 = 106 for
  // Vultr.
  if (cloud == "vultr") {
    // Quoting for the command line escapes every quote and may double backslashes.
    size += static_cast<std::size_t>(std::count(script.begin(), script.end(), '"'));
    size += static_cast<std::size_t>(std::count(script.begin(), script.end(), '\\'));
    size += 2;
  }
  std::size_t limit = ScriptLimit(cloud);
  if (size > limit) {
    return common::Fail("the setup script is too long for {} ({} bytes, at most {})", cloud, size,
                        limit);
  }
  return common::Ok();
}

}  // namespace skerrymoor::scripts
