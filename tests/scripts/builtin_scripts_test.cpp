// The built-in scripts as files: they parse, pass shellcheck, and the desktop
// script does its work in a scratch root without ever printing the password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/process.h"
#include "scripts/presets.h"

namespace skerrymoor::scripts {
namespace {

namespace fs = std::filesystem;

const fs::path kScriptsDir = SKERRYMOOR_SCRIPTS_DIR;
// The order must match BuiltinPresets from index 1 on, because the embedded-text test compares
// kScripts[i] with presets[i + 1].
const std::vector<std::string> kScripts = {"docker.sh", "xfce-vnc.sh", "nginx.sh", "node.sh",
                                           "dev-tools.sh"};

// Runs a tool with its streams merged, so a failure message can show everything it printed.
// Entries in env set variables, or remove them when the value is nullopt.
platform::ProcessResult RunTool(
    std::vector<std::string> argv,
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  options.streams = platform::Streams::kCombined;
  options.env = std::move(env);
  auto result = platform::RunProcess(options);
  EXPECT_TRUE(result) << (result ? "" : result.error().Message());
  // If the tool cannot be started at all, the failure is recorded and exit code -1 is returned, so
  // the caller's check for 0 fails instead of reading an empty result.
  return result ? *result : platform::ProcessResult{.exitCode = -1};
}

TEST(BuiltinScriptsTest, EachParsesAndPassesShellcheck) {
  for (const std::string& script : kScripts) {
    fs::path path = kScriptsDir / script;
    // bash -n parses the script without running it. Shellcheck must be installed, or RunTool
    // reports that it could not start.
    auto syntax = RunTool({"bash", "-n", path.string()});
    EXPECT_EQ(syntax.exitCode, 0) << script << "\n" << syntax.out;
    auto lint = RunTool({"shellcheck", "--shell=bash", path.string()});
    EXPECT_EQ(lint.exitCode, 0) << script << "\n" << lint.out;
  }
}

TEST(BuiltinScriptsTest, EmbeddedTextsAreTheFiles) {
  const auto& presets = BuiltinPresets();
  for (std::size_t i = 0; i < kScripts.size(); ++i) {
    auto file = platform::ReadFile(kScriptsDir / kScripts[i]);
    ASSERT_TRUE(file);
    // Index 0 has no file in kScripts; each script file must equal byte for byte the text built
    // into the preset.
    EXPECT_EQ(presets[i + 1].Script, *file) << kScripts[i];
  }
}

TEST(BuiltinScriptsTest, ScriptsNeverPipeADownloadIntoAShell) {
  for (const Preset& p : BuiltinPresets()) {
    // Every preset is checked, including index 0. None may pipe text into bash, sh or sudo bash,
    // with or without a space after the bar.
    for (std::string_view shell : {"| bash", "| sh", "|bash", "|sh", "| sudo bash"}) {
      EXPECT_EQ(p.Script.find(shell), std::string::npos) << p.ID << ": " << shell;
    }
    // set -x would print each command after expansion into the output, with its values.
    EXPECT_EQ(p.Script.find("set -x"), std::string::npos) << p.ID;
  }
}

// A scratch machine: an /etc with the given accounts and stand-ins for the
// package manager, the service manager and the VNC tools on PATH.
class DesktopScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("desktop-script-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    root_ = temp_->Path() / "root";
    bin_ = temp_->Path() / "bin";
    fs::create_directories(root_ / "etc");
    fs::create_directories(bin_);
    StandIn("apt-get", "echo \"apt-get $*\" >> \"$TARGET_ROOT/calls\"");
    StandIn("systemctl", "echo \"systemctl $*\" >> \"$TARGET_ROOT/calls\"");
    StandIn("loginctl", "echo \"loginctl $*\" >> \"$TARGET_ROOT/calls\"");
    // Keeps what it was given (to check the password arrived) and writes
    // eight bytes, as the real tool's -f does.
    StandIn("vncpasswd",
            "[ \"$1\" = -f ] || exit 3\ncat > \"$TARGET_ROOT/vncpasswd-input\"\nprintf "
            "'\\001\\002\\003\\004\\005\\006\\007\\010'");
  }
  void StandIn(const std::string& name, const std::string& body) {
    fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void Accounts(const std::string& passwd, const std::string& group) {
    std::ofstream(root_ / "etc" / "passwd") << passwd;
    std::ofstream(root_ / "etc" / "group") << group;
  }
  platform::ProcessResult RunDesktop(const std::string& password) {
    // GetPresetByIndexWithPassword builds the desktop script with the password in it. The script
    // is written to a file and run by bash.
    Preset desktop = GetPresetByIndexWithPassword(kDesktopPresetIndex, password);
    fs::path script = temp_->Path() / "desktop.sh";
    std::ofstream(script) << desktop.Script;
    return RunTool({"bash", script.string()}, {{"PATH", bin_.string() + ":/usr/bin:/bin"},
                                               {"TARGET_ROOT", root_.string()},
                                               {"VNC_PASSWORD_B64", std::nullopt}});
  }
  std::string Read(const fs::path& p) {
    auto text = platform::ReadFile(p);
    // A missing file reads as an empty string, so the checks fail on content instead of stopping.
    return text ? *text : "";
  }

  std::optional<platform::TempDir> temp_;
  fs::path root_;
  fs::path bin_;
};

TEST_F(DesktopScriptTest, WritesOwnerOnlyPasswordFileAndPrintsNoPassword) {
  struct Case {
    std::string label;
    std::string passwd;
    std::string user;
    std::string home;
  };
  // Our own ids, so that chown works without root; as root, a regular id.
  const uid_t uid = getuid() == 0 ? 1000 : getuid();
  const gid_t gid = getuid() == 0 ? 1000 : getgid();
  const std::string ids = std::to_string(uid) + ":" + std::to_string(gid);
  // The second case gives the first account a home outside /home and a /bin/false shell, so the
  // script must choose alice, the account under /home.
  const std::vector<Case> cases = {
      {"standard cloud user",
       "root:x:0:0:root:/root:/bin/bash\nubuntu:x:" + ids + "::/home/ubuntu:/bin/bash\n", "ubuntu",
       "/home/ubuntu"},
      {"first regular account under /home",
       "root:x:0:0:root:/root:/bin/bash\nsvc:x:" + ids + "::/var/svc:/bin/false\nalice:x:" + ids +
           "::/home/alice:/bin/bash\n",
       "alice", "/home/alice"},
  };
  // The password holds $ and both kinds of quote, so any quoting mistake in the script would
  // change or show it.
  const std::string password = "Pw9$x'\"y";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The root is rebuilt for each case, so files and the calls log from the previous case cannot
    // satisfy these checks.
    fs::remove_all(root_);
    fs::create_directories(root_ / "etc");
    Accounts(c.passwd, "root:x:0:\n" + c.user + ":x:" + std::to_string(gid) + ":\n");

    auto result = RunDesktop(password);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("[skerrymoor] Setting up VNC for user: " + c.user), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("port 5901"), std::string::npos);
    EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("UHc5JHgnInk="), std::string::npos) << result.out;

    // The home path is joined under the scratch root without its leading slash: "/home/ubuntu"
    // becomes root/home/ubuntu/.vnc.
    fs::path vnc = root_ / c.home.substr(1) / ".vnc";
    struct stat st {};
    ASSERT_EQ(stat((vnc / "passwd").c_str(), &st), 0);
    // Only the owner may read or write the password file.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(Read(vnc / "passwd").size(), 8u);
    // The password reached vncpasswd on standard input, followed by a newline, and was never
    // passed as an argument.
    EXPECT_EQ(Read(root_ / "vncpasswd-input"), password + "\n");
    ASSERT_EQ(stat((vnc / "xstartup").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_NE(Read(vnc / "xstartup").find("startxfce4 &"), std::string::npos);

    std::string unit = Read(root_ / "etc/systemd/system/vncserver@.service");
    EXPECT_NE(unit.find("User=" + c.user + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WorkingDirectory=" + c.home + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=/usr/bin/vncserver -depth 24 -geometry 1920x1080 :%i"),
              std::string::npos);
    EXPECT_NE(unit.find("Type=forking"), std::string::npos);
    std::string calls = Read(root_ / "calls");
    EXPECT_NE(calls.find("apt-get install -y xfce4 xfce4-goodies tightvncserver dbus-x11"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("loginctl enable-linger " + c.user), std::string::npos) << calls;
    EXPECT_NE(calls.find("systemctl enable vncserver@1.service"), std::string::npos) << calls;
    EXPECT_NE(calls.find("systemctl start vncserver@1.service"), std::string::npos) << calls;
  }
}

TEST_F(DesktopScriptTest, WithoutPasswordStopsBeforeInstalling) {
  Accounts("root:x:0:0:root:/root:/bin/bash\n", "root:x:0:\n");
  auto result = RunDesktop("");
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.out.find("No VNC password"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(root_ / "calls"));
}

}  // namespace
}  // namespace skerrymoor::scripts
