// First-boot script presets: the six built-in ones and the user's own
// scripts from the configuration directory's "scripts" folder.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace skerrymoor::scripts {

struct Preset {
  std::string ID;
  std::string Name;  // shown in the SETUP drop-down
  std::string Description;
  std::string Script;      // the whole script text; empty for none
  std::vector<int> Ports;  // TCP ports to open; empty for none
  bool IsCustom = false;   // from the user's folder
  std::string Path;        // the custom script's file; empty for a built-in one
};

inline constexpr std::string_view kDesktopPresetID = "xfce-vnc";
inline constexpr int kDesktopPresetIndex = 2;

// The six built-in presets in their fixed order. The desktop script is not
// yet completed with a VNC password. Any thread.
const std::vector<Preset>& BuiltinPresets();

// The built-in names followed by the custom presets' names; the folder is
// read anew on every call. Any thread.
std::vector<std::string> GetPresetNames();

// The built-in presets followed by the custom ones (the folder read now): what
// a form lists and later chooses from, by its own copy. Any thread.
std::vector<Preset> ListPresets();

// The preset to use for `listed`, an entry of an earlier ListPresets: a
// built-in one as it is (the desktop script completed with `vncPassword`); a
// custom one only while its file still holds the text that was listed,
// otherwise an error that says so. Any thread.
common::Result<Preset> ResolvePreset(const Preset& listed, std::string_view vncPassword);

// The preset at `index` of the same combined list (read anew), or "None" for
// an index outside it. Taking the desktop preset completes its script with
// the VNC password of the settings file. Any thread.
Preset GetPresetByIndex(int index);

// As GetPresetByIndex, with the VNC password given rather than loaded.
Preset GetPresetByIndexWithPassword(int index, std::string_view vncPassword);

// The custom presets in file-name order; unreadable entries are skipped.
std::vector<Preset> loadCustomScripts();

// (name, description) from a custom script's header comments.
std::pair<std::string, std::string> parseScriptMeta(std::string_view content,
                                                    std::string_view fileName);

// The desktop script with the password filled in (base64, so no quoting can
// break it). The script never prints it.
std::string CompleteDesktopScript(std::string_view script, std::string_view vncPassword);

// The largest script each cloud takes ("aws", "azure", "gcp", "hetzner",
// "vultr"), in bytes. Vultr's user data travels on the command line, so its
// limit keeps the whole command within the Windows limit.
std::size_t ScriptLimit(std::string_view cloud);

// Refuses a script too long for the cloud (checked before anything is
// created). Vultr counts the quoting the command line adds.
common::Status CheckScriptSize(std::string_view cloud, std::string_view script);

}  // namespace skerrymoor::scripts
