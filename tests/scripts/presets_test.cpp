/*
 * Tests the script preset module: header parsing for custom scripts, the built-in preset table,
 * the merged list of built-in and custom presets, lookup by index, password completion of the
 * desktop preset and per-provider script size limits. PresetListTest points APPDATA at a fresh
 * temporary folder in SetUp, so each test starts with no scripts folder. Write creates that folder
 * only when a test first plants a script. Several tests call GetPresetNames or loadCustomScripts
 * more than once and expect each call to reflect the folder as it is at that moment.
 */
#include "scripts/presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::scripts {
namespace {

namespace fs = std::filesystem;

// Names of the six built-ins in table order. Custom scripts are expected to follow them, from
// index 6 on.
const std::vector<std::string> kBuiltinNames = {"None",  "Docker",  "XFCE + VNC",
                                                "NGINX", "Node.js", "Dev Tools"};

// One parseScriptMeta case. label is streamed into failures, fileName supplies the fallback name,
// and name and description are the expected results.
struct MetaCase {
  std::string label;
  std::string content;
  std::string fileName;
  std::string name;
  std::string description;
};

// The fallback is the file name without ".sh" plus "Custom script". For example, "tool.sh"
// starting with a command gives "tool" and "Custom script", because header keys after the first
// command are ignored.
TEST(ParseScriptMetaTest, ReadsTheHeader) {
  const std::vector<MetaCase> cases = {
      {"shebang, name, description, command",
       "#!/bin/bash\n# Name: My Web\n# description: serves files\napt-get install -y nginx\n",
       "web.sh", "My Web", "serves files"},
      {"command first: defaults even with later keys",
       "echo hi\n# name: Later\n# description: later\n", "tool.sh", "tool", "Custom script"},
      {"two hashes do not set the name", "## name: Hidden\necho\n", "x.sh", "x", "Custom script"},
      {"keys case-insensitive, values keep case", "# NAME:   MiXeD  \n# DESCRIPTION: Some Thing\n",
       "a.sh", "MiXeD", "Some Thing"},
      {"a later key replaces an earlier one", "# name: one\n# name: two\n", "a.sh", "two",
       "Custom script"},
      {"empty lines and indentation are skipped", "\n\n   # name: Spaced\n\n  #description:d\n",
       "a.sh", "Spaced", "d"},
      {"header ends at the first command", "# name: A\nls\n# description: no\n", "a.sh", "A",
       "Custom script"},
      {"carriage returns are trimmed", "# name: Win\r\n# description: crlf\r\n", "w.sh", "Win",
       "crlf"},
      {"empty content", "", "empty.sh", "empty", "Custom script"},
      {"a line over 64 KiB ends the header",
       "# name: First\n#" + std::string(64 * 1024 + 1, 'x') + "\n# description: after\n", "l.sh",
       "First", "Custom script"},
  };
  for (const MetaCase& c : cases) {
    // parseScriptMeta gives back a name and a description, bound here by structured binding.
    auto [name, description] = parseScriptMeta(c.content, c.fileName);
    EXPECT_EQ(name, c.name) << c.label;
    EXPECT_EQ(description, c.description) << c.label;
  }
}

class PresetListTest : public ::testing::Test {
 protected:
  // temp_ is declared before appdata_, so on teardown the environment variable is restored before
  // the temporary folder is removed.
  void SetUp() override {
    auto dir = platform::TempDir::Create("presets-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", temp_->Path().string());
  }
  // The folder under APPDATA where the code under test looks. The settings tests use the same
  // layout.
  fs::path Config() const { return temp_->Path() / "vexholt" / "skerrymoor"; }
  fs::path Scripts() const { return Config() / "scripts"; }
  // Creates the scripts folder on demand, so tests that never call Write see no folder at all.
  void Write(const std::string& name, std::string_view text) {
    ASSERT_TRUE(platform::CreateDirectories(Scripts(), platform::Access::kOthersRead));
    ASSERT_TRUE(platform::WriteFile(Scripts() / name, text, platform::Access::kOwnerOnly));
  }

  std::optional<platform::TempDir> temp_;
  std::optional<platform::ScopedEnv> appdata_;
};

// A missing scripts folder is not an error: the list is exactly the six built-ins and the custom
// list is empty.
TEST_F(PresetListTest, WithoutScriptsFolderOnlyTheBuiltins) {
  EXPECT_EQ(GetPresetNames(), kBuiltinNames);
  EXPECT_TRUE(loadCustomScripts().empty());
}

// The indices follow kBuiltinNames: 2 is XFCE + VNC, 3 is NGINX, 4 is Node.js. The loop starts at
// 1 because "none" has an empty script.
TEST_F(PresetListTest, BuiltinTable) {
  const auto& presets = BuiltinPresets();
  ASSERT_EQ(presets.size(), 6u);
  EXPECT_EQ(presets[0].ID, "none");
  EXPECT_TRUE(presets[0].Script.empty());
  EXPECT_EQ(presets[2].ID, "xfce-vnc");
  EXPECT_EQ(presets[2].Ports, (std::vector<int>{5901}));
  EXPECT_EQ(presets[3].Ports, (std::vector<int>{80, 443}));
  EXPECT_EQ(presets[4].Ports, (std::vector<int>{3000, 8080}));
  for (std::size_t i = 1; i < presets.size(); ++i) {
    EXPECT_TRUE(presets[i].Script.starts_with("#!/usr/bin/env bash\n")) << presets[i].ID;
    EXPECT_NE(presets[i].Script.find("set -euo pipefail"), std::string::npos) << presets[i].ID;
    EXPECT_NE(presets[i].Script.find("[skerrymoor]"), std::string::npos) << presets[i].ID;
    EXPECT_FALSE(presets[i].IsCustom);
  }
}

// Only regular files ending in lowercase ".sh" count. "backup.SH", "notes.txt" and the folder
// "tools.sh" are all passed over. Results are sorted by file name, so alpha comes before web even
// though web was written first.
TEST_F(PresetListTest, CustomScriptsInFileNameOrderAndOnlyDotSh) {
  Write("web.sh", "#!/bin/bash\n# Name: My Web\n# description: serves files\necho web\n");
  Write("alpha.sh", "echo alpha\n");
  Write("backup.SH", "echo ignored\n");
  Write("notes.txt", "ignored\n");
  ASSERT_TRUE(platform::CreateDirectories(Scripts() / "tools.sh", platform::Access::kOthersRead));

  auto custom = loadCustomScripts();
  ASSERT_EQ(custom.size(), 2u);
  // The ID is "custom-" followed by the file name without ".sh".
  EXPECT_EQ(custom[0].ID, "custom-alpha");
  EXPECT_EQ(custom[0].Name, "alpha");
  EXPECT_EQ(custom[0].Description, "Custom script");
  EXPECT_EQ(custom[1].ID, "custom-web");
  EXPECT_EQ(custom[1].Name, "My Web");
  EXPECT_EQ(custom[1].Description, "serves files");
  EXPECT_EQ(custom[1].Script,
            "#!/bin/bash\n# Name: My Web\n# description: serves files\necho web\n");
  // Custom presets open no ports, are flagged IsCustom and keep the file text unchanged as their
  // script.
  EXPECT_TRUE(custom[1].Ports.empty());
  EXPECT_TRUE(custom[1].IsCustom);

  // 6 built-ins plus 2 custom scripts gives 8; the custom names come from their headers or file
  // names.
  auto names = GetPresetNames();
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[6], "alpha");
  EXPECT_EQ(names[7], "My Web");
}

// Indices 0 to 5 are built-ins and 6 to 7 are the two custom scripts. Anything outside, including
// negative numbers, falls back to the "none" preset.
TEST_F(PresetListTest, ByIndexOutsideTheListIsNone) {
  Write("a.sh", "echo a\n");
  Write("b.sh", "echo b\n");
  struct Case {
    int index;
    std::string id;
  };
  for (const Case& c : std::vector<Case>{{0, "none"},
                                         {1, "docker"},
                                         {5, "dev-tools"},
                                         {6, "custom-a"},
                                         {7, "custom-b"},
                                         {8, "none"},
                                         {-1, "none"},
                                         {1000, "none"}}) {
    EXPECT_EQ(GetPresetByIndex(c.index).ID, c.id) << c.index;
  }
}

// Nothing is cached between calls: a script written after the first listing appears in the next
// one.
TEST_F(PresetListTest, ScriptAddedLaterIsOfferedOnTheNextCall) {
  EXPECT_EQ(GetPresetNames().size(), 6u);
  Write("late.sh", "# name: Late\n");
  EXPECT_EQ(GetPresetNames().back(), "Late");
}

// The stored desktop script carries no password. Only the copy returned for kDesktopPresetIndex
// gets VNC_PASSWORD_B64 set to the encoded form, with the plain password nowhere in the text.
TEST_F(PresetListTest, DesktopScriptIsCompletedOnlyWhenTaken) {
  const std::string& raw = BuiltinPresets()[kDesktopPresetIndex].Script;
  EXPECT_EQ(raw.find("cGFzczEyMw=="), std::string::npos);

  Preset taken = GetPresetByIndexWithPassword(kDesktopPresetIndex, "pass123");
  EXPECT_NE(taken.Script.find("VNC_PASSWORD_B64='cGFzczEyMw=='"), std::string::npos);
  EXPECT_EQ(taken.Script.find("pass123"), std::string::npos);
  EXPECT_EQ(taken.Ports, (std::vector<int>{5901}));
  // Only the desktop preset is touched.
  EXPECT_EQ(GetPresetByIndexWithPassword(1, "pass123").Script, BuiltinPresets()[1].Script);
  // Without a password the script is left as it is and stops on the box.
  EXPECT_EQ(GetPresetByIndexWithPassword(kDesktopPresetIndex, "").Script, raw);
}

// Each case sits just at or just over a provider's limit. For vultr the quoted command-line length
// is what counts: 20000 'x' pass, 30000 fail, and 15000 quote characters double to 30000 and fail
// too.
TEST(ScriptSizeTest, PerProviderLimits) {
  struct Case {
    std::string cloud;
    std::size_t size;
    char fill;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"aws", 16 * 1024, 'x', true},
      {"aws", 16 * 1024 + 1, 'x', false},
      {"hetzner", 32 * 1024, 'x', true},
      {"hetzner", 32 * 1024 + 1, 'x', false},
      {"azure", 49152, 'x', true},
      {"azure", 49153, 'x', false},
      {"gcp", 256 * 1024, 'x', true},
      {"gcp", 256 * 1024 + 1, 'x', false},
      {"vultr", 20000, 'x', true},
      {"vultr", 30000, 'x', false},
      // Quotes double on the command line: 15000 of them need 30000 characters.
      {"vultr", 15000, '"', false},
  };
  for (const Case& c : cases) {
    auto st = CheckScriptSize(c.cloud, std::string(c.size, c.fill));
    EXPECT_EQ(st.has_value(), c.ok) << c.cloud << " " << c.size << " " << c.fill;
    // On rejection the message must name the provider, as in "too long for aws".
    if (!st) {
      EXPECT_NE(st.error().Message().find("too long for " + c.cloud), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace skerrymoor::scripts
