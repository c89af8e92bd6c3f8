/*
 * Stores the Settings record as a JSON object in settings.json in the configuration directory.
 * Encoding writes all seven keys in a fixed order. Decoding matches keys without regard to case,
 * reads each known key through ReadMember, and fails on the first value of the wrong type. Loading
 * turns any failure into the defaults plus the error, and a missing file into the defaults with no
 * error. Saving creates the directory if needed and replaces the file with owner-only access.
 */
#include "startup/settings.h"

#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "configdir/configdir.h"
#include "platform/files.h"

namespace skerrymoor::startup {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";

using nlohmann::ordered_json;

// Reads one member; a JSON null leaves the default, a wrong type is an error.
template <typename T>
common::Status ReadMember(const ordered_json& value, std::string_view key, T& out) {
  // A null value keeps the field's default instead of failing.
  if (value.is_null()) {
    return common::Ok();
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) {
      return common::Fail("json: cannot read {} into a boolean for \"{}\"", value.type_name(), key);
    }
    out = value.get<bool>();
  } else {
    if (!value.is_string()) {
      return common::Fail("json: cannot read {} into a string for \"{}\"", value.type_name(), key);
    }
    out = value.get<std::string>();
  }
  return common::Ok();
}

}  // namespace

std::string EncodeSettings(const Settings& s) {
  ordered_json j;
  j["skip_azure_install"] = s.SkipAzureInstall;
  j["skip_gcloud_install"] = s.SkipGcloudInstall;
  j["skip_hcloud_install"] = s.SkipHcloudInstall;
  j["skip_aws_install"] = s.SkipAWSInstall;
  j["skip_vultr_install"] = s.SkipVultrInstall;
  j["theme"] = s.Theme;
  j["vnc_password"] = s.VNCPassword;
  // With ensure_ascii off, non-ASCII text stays as is; invalid UTF-8 in a string is replaced
  // rather than making dump throw.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

common::Result<Settings> DecodeSettings(std::string_view json) {
  ordered_json j;
  try {
    j = ordered_json::parse(json);
  } catch (const ordered_json::exception& e) {
    return common::Fail("{}", e.what());
  }
  if (!j.is_object()) {
    return common::Fail("json: cannot read {} into settings", j.type_name());
  }
  Settings s;
  for (const auto& [key, value] : j.items()) {
    common::Status st;
    // "Theme" and "THEME" both set Theme. When two casings of a key appear, the later one in the
    // document wins, because ordered_json keeps the file's order.
    auto is = [&key](std::string_view name) { return common::EqualsIgnoreCase(key, name); };
    if (is("skip_azure_install")) {
      st = ReadMember(value, key, s.SkipAzureInstall);
    } else if (is("skip_gcloud_install")) {
      st = ReadMember(value, key, s.SkipGcloudInstall);
    } else if (is("skip_hcloud_install")) {
      st = ReadMember(value, key, s.SkipHcloudInstall);
    } else if (is("skip_aws_install")) {
      st = ReadMember(value, key, s.SkipAWSInstall);
    } else if (is("skip_vultr_install")) {
      st = ReadMember(value, key, s.SkipVultrInstall);
    } else if (is("theme")) {
      st = ReadMember(value, key, s.Theme);
    } else if (is("vnc_password")) {
      st = ReadMember(value, key, s.VNCPassword);
    }
    // The first value of the wrong type stops the decode with that error, naming the key.
    if (!st) {
      return common::Fail(st.error());
    }
  }
  return s;
}

LoadedSettings LoadSettings() {
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return {Settings{}, dir.error()};
  }
  auto data = platform::ReadFile(*dir / kSettingsFile);
  if (!data) {
    // A missing file is the normal first-run case, so it carries no error.
    if (data.error().Is(common::kNotFound)) {
      return {Settings{}, std::nullopt};
    }
    return {Settings{}, data.error()};
  }
  auto decoded = DecodeSettings(*data);
  if (!decoded) {
    return {Settings{}, decoded.error()};
  }
  return {*decoded, std::nullopt};
}

common::Status SaveSettings(const Settings& settings) {
  // Unlike loading, saving creates the configuration directory when it is missing.
  auto dir = configdir::EnsureConfigDir();
  if (!dir) {
    return common::Fail(dir.error());
  }
  return platform::WriteFileAtomic(*dir / kSettingsFile, EncodeSettings(settings),
                                   platform::Access::kOwnerOnly);
}

}  // namespace skerrymoor::startup
