// The secrets sweep: one run of the program against the simulated tools that
// signs in to all five clouds at the console start-up and rents a desktop box
// (XFCE + VNC) on each from the dashboard, then a Windows box on Azure with
// its administrator password, every secret a sentinel value. While
// it runs, the program's process tree (argument lists and environments), its
// temp folder and its screen are watched; afterwards its configuration and
// home folders, its logs and the simulator's record of command lines are
// searched. Each sentinel may only be where it has to be: a child's
// environment, an owner-only key or settings file, the owner-only script file
// a creation reads (gone once it returns). A table of what was found where is
// printed for the notes.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ------------------------------------------------------------ sentinels

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

const std::string kVultrKey = "SWEEPVULTRKEY9X7Q4M2K8J5H3G1F0D6S";
// hcloud takes only tokens of exactly 64 characters.
const std::string kHetznerToken =
    "SWEEPHCLOUDTOKEN0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kGcloudToken = "ya29.SWEEPGCLOUDTOKEN4K7Q2Z9X";
const std::string kAWSCode = "SWEEPAWSCODE5R8T2W6Y";
const std::string kAWSKeyID = "AKIASWEEPKEYID7Q2Z9X";
const std::string kAWSSecret = "SWEEPAWSSECRET/k7Q2z9XwR4t8Yp3Lm6Nb1Vc5";
const std::string kVNCPassword = "Sw3epVnc";  // the desktop takes 6 to 8 characters
const std::string kAzureAdminPassword = "Sw33pAzAdm1n-7Q";

enum Secret {
  kVultr,
  kHetzner,
  kGcloud,
  kCode,
  kKeyID,
  kKeySecret,
  kVNC,
  kAzureAdmin,
  kSecretCount
};

struct SentinelInfo {
  const char* name;
  std::vector<std::string> forms;  // any of these found counts
};

const std::array<SentinelInfo, kSecretCount>& Sentinels() {
  static const std::array<SentinelInfo, kSecretCount> sentinels = {{
      {"Vultr API key", {kVultrKey}},
      {"Hetzner token", {kHetznerToken}},
      {"gcloud access token", {kGcloudToken}},
      {"AWS callback code", {kAWSCode}},
      {"AWS access key id", {kAWSKeyID}},
      {"AWS secret key", {kAWSSecret}},
      // The desktop script carries the password base64-encoded.
      {"VNC password", {kVNCPassword, Base64(kVNCPassword)}},
      {"Azure admin password", {kAzureAdminPassword}},
  }};
  return sentinels;
}

enum Place {
  kScreen,       // the pane's output and every capture of it
  kActivityLog,  // config/logs/*.log
  kTUILog,       // config/tui_debug.log
  kArgv,         // a command line in the program's process tree
  kSimCalls,     // the simulator's record of command lines
  kChildEnv,     // an environment in the program's process tree
  kOwnerFile,    // a config or home file only its owner can read
  kOpenFile,     // a file others can read (config, home or temp folder)
  kTempDuring,   // an owner-only file in the program's temp folder while it ran
  kTempAfter,    // a file left in the temp folder at the end
  kPlaceCount
};

constexpr std::array<const char*, kPlaceCount> kPlaceNames = {
    "screen",    "activity log", "TUI log",   "argv",       "sim calls",
    "child env", "0600 file",    "open file", "temp (run)", "temp (after)"};

// Where each secret has to be: everything else is a leak.
bool Allowed(Secret s, Place p) {
  switch (s) {
    case kVultr:
      // VULTR_API_KEY for each vultr-cli; ~/.vultr-cli.yaml and the backup in
      // the config folder, both owner-only.
      return p == kChildEnv || p == kOwnerFile;
    case kHetzner:
      return p == kChildEnv;  // HCLOUD_TOKEN for `hcloud context create --token-from-env`
    case kGcloud:
      return false;  // only ever in the price request's header
    case kCode:
      return false;  // only ever sent to the tool's loopback listener
    case kKeyID:
    case kKeySecret:
      // Typed into `aws configure`'s own prompts, which show what is typed
      // (as the real tool does): the terminal echoes it, not the program.
      return p == kScreen;
    case kVNC:
      // The settings file, and the script file a creation reads.
      return p == kOwnerFile || p == kTempDuring;
    case kAzureAdmin:
      // The owner-only file `az vm create` reads it from ("@file"), while
      // the creation runs: never an argument.
      return p == kTempDuring;
    default:
      return false;
  }
}

// Found there today and not fixed (see the check at the end of the run).
bool KnownLeak(Secret s, Place p) { return s == kVNC && (p == kArgv || p == kSimCalls); }

// ------------------------------------------------------------ findings

class Findings {
 public:
  // Records every sentinel found in `text` at `place`; `where` says which
  // file, process or capture.
  void Scan(std::string_view text, Place place, const std::string& where) {
    for (int s = 0; s < kSecretCount; ++s) {
      for (const auto& form : Sentinels()[s].forms) {
        if (text.find(form) != std::string_view::npos) {
          Add(static_cast<Secret>(s), place, where);
          break;
        }
      }
    }
  }
  void Add(Secret s, Place p, const std::string& where) {
    std::lock_guard lock(mu_);
    auto& list = found_[s][p];
    if (std::find(list.begin(), list.end(), where) == list.end()) {
      list.push_back(where);
    }
  }
  std::vector<std::string> At(Secret s, Place p) const {
    std::lock_guard lock(mu_);
    return found_[s][p];
  }

 private:
  mutable std::mutex mu_;
  std::array<std::array<std::vector<std::string>, kPlaceCount>, kSecretCount> found_;
};

bool OwnerOnly(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

std::string ReadAll(const fs::path& path) { return platform::ReadFile(path).value_or(""); }

// The text of `raw` terminal output without its escape sequences.
std::string StripEscapes(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b') {
      if (raw[i] != '\r') {
        out += raw[i];
      }
      continue;
    }
    if (i + 1 >= raw.size()) {
      break;
    }
    char kind = raw[++i];
    if (kind == '[') {
      while (++i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) {
      }
    } else if (kind == ']' || kind == 'P' || kind == '_') {
      while (++i < raw.size() && raw[i] != '\a' &&
             !(raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '\\')) {
      }
      if (i < raw.size() && raw[i] == '\x1b') {
        ++i;
      }
    } else if (kind == '(' || kind == ')') {
      ++i;
    }
  }
  return out;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
      out.append(buf, n);
    }
    ::pclose(pipe);
  }
  return out;
}

// ------------------------------------------------------------ the tool's loopback listener

// Plays the listener `aws login` opens for its callback (and the proxy for
// every other HTTPS request, so no sentinel leaves the machine): records each
// request head and answers 400, the answer to an expired sign-in, which sends
// the program on to `aws configure`.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~Listener() {
    thread_.request_stop();
    if (thread_.joinable()) {
      thread_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int Port() const { return port_; }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      std::string head;
      char buf[4096];
      auto until = std::chrono::steady_clock::now() + 5s;
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < (64u << 10) &&
             std::chrono::steady_clock::now() < until) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 100) <= 0) {
          continue;
        }
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) {
          break;
        }
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      static constexpr std::string_view kAnswer =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, kAnswer.data(), kAnswer.size());
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

// ------------------------------------------------------------ the watcher

// While the program runs: its process tree's command lines and environments
// (what `ps -eo args` and /proc show), the files in its temp folder, and the
// screen with its scroll-back (each different capture kept in `captures`).
class Watcher {
 public:
  Watcher(Findings& findings, int rootPid, fs::path tempDir, std::string socket, fs::path captures)
      : findings_(findings),
        rootPid_(rootPid),
        tempDir_(std::move(tempDir)),
        socket_(std::move(socket)),
        captures_(std::move(captures)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      for (int round = 0; !stop.stop_requested(); ++round) {
        ScanProcesses();
        ScanTemp();
        if (round % 3 == 0) {
          Capture();
        }
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Watcher() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  // A capture now, from the test's thread (the watcher's own are periodic).
  void Capture() {
    std::string screen = RunCommand(
        fmt::format("tmux -L '{}' capture-pane -p -J -S - -t skm:0.0 2>/dev/null", socket_));
    std::lock_guard lock(captureMu_);
    if (screen.empty() || screen == lastCapture_) {
      return;
    }
    lastCapture_ = screen;
    fs::path file = captures_ / fmt::format("capture-{:04}.txt", ++captureCount_);
    std::ofstream(file, std::ios::binary) << screen;
    findings_.Scan(screen, kScreen, file.filename().string());
  }
  int Processes() const { return processes_.load(); }
  // Each different command line seen in the program's process tree.
  std::set<std::string> CommandLines() const {
    std::lock_guard lock(dataMu_);
    return commandLines_;
  }
  // Script files seen in the temp folder: path and whether owner-only.
  std::map<std::string, bool> ScriptFiles() const {
    std::lock_guard lock(dataMu_);
    return scriptFiles_;
  }

 private:
  void ScanProcesses() {
    std::map<int, std::vector<int>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      std::string stat = ReadAll(entry.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 4 >= stat.size()) {
        continue;
      }
      int ppid = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
      children[ppid].push_back(std::stoi(name));
    }
    std::vector<int> todo = {rootPid_};
    std::set<int> tree;
    while (!todo.empty()) {
      int pid = todo.back();
      todo.pop_back();
      if (!tree.insert(pid).second) {
        continue;
      }
      for (int child : children[pid]) {
        todo.push_back(child);
      }
    }
    for (int pid : tree) {
      const fs::path dir = fs::path("/proc") / std::to_string(pid);
      std::string argv = ReadAll(dir / "cmdline");
      if (argv.empty()) {
        continue;
      }
      // The program's name without its folder, then its arguments.
      std::string who = fs::path(argv.substr(0, argv.find('\0'))).filename().string();
      std::replace(argv.begin(), argv.end(), '\0', ' ');
      who += argv.substr(std::min(argv.find(' '), argv.size()), 60);
      if (seen_.insert(pid).second) {
        ++processes_;
        std::lock_guard lock(dataMu_);
        commandLines_.insert(argv.substr(0, 300));
      }
      findings_.Scan(argv, kArgv, who);
      std::string env = ReadAll(dir / "environ");
      for (const std::string& var : [&] {
             std::vector<std::string> vars;
             size_t at = 0;
             while (at < env.size()) {
               size_t end = env.find('\0', at);
               if (end == std::string::npos) {
                 end = env.size();
               }
               vars.push_back(env.substr(at, end - at));
               at = end + 1;
             }
             return vars;
           }()) {
        findings_.Scan(var, kChildEnv, fmt::format("{} of {}", var.substr(0, var.find('=')), who));
      }
    }
  }
  void ScanTemp() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(tempDir_, ec)) {
      if (!entry.is_regular_file()) {
        continue;
      }
      std::string text = ReadAll(entry.path());
      bool ownerOnly = OwnerOnly(entry.path());
      std::string name = entry.path().filename().string();
      if (name.starts_with("skerrymoor-init-")) {
        std::lock_guard lock(dataMu_);
        scriptFiles_[name] = ownerOnly;
      }
      findings_.Scan(text, ownerOnly ? kTempDuring : kOpenFile, name);
    }
  }

  Findings& findings_;
  int rootPid_;
  fs::path tempDir_;
  std::string socket_;
  fs::path captures_;
  std::set<int> seen_;
  std::atomic<int> processes_{0};
  mutable std::mutex dataMu_;
  std::map<std::string, bool> scriptFiles_;
  std::set<std::string> commandLines_;
  std::mutex captureMu_;
  std::string lastCapture_;
  int captureCount_ = 0;
  std::jthread thread_;
};

// ------------------------------------------------------------ the run

struct SecretCloudCase {
  std::string display;
  int option;  // position in CLOUD
  std::string tool;
  std::string createCommand;
};
// The quick lists first: the market's fetch after sign-in has settled by the
// time AWS's and GCP's regions are asked for.
const std::vector<SecretCloudCase> kSecretClouds = {
    {"Hetzner", 3, "hcloud", "server create"}, {"Vultr", 4, "vultr-cli", "instance create"},
    {"Azure", 1, "az", "vm create"},           {"GCP", 2, "gcloud", "compute instances create"},
    {"AWS", 0, "aws", "ec2 run-instances"},
};

// Each creation waits this long before it answers: its script file, command
// line and environment are there to be seen meanwhile.
constexpr long kCreateDelayMs = 1000;

class SecretsSweepTest : public ::testing::Test {
 protected:
  void Type(const std::string& text) {
    ASSERT_TRUE(session_->SendText(text));
    ASSERT_TRUE(session_->SendKeys({"Enter"}));
  }
  void Await(std::string_view text, std::chrono::seconds limit = 60s) {
    std::string screen;
    ASSERT_TRUE(session_->WaitForText(text, limit, &screen))
        << "\"" << text << "\" never appeared:\n"
        << screen;
    watcher_->Capture();
  }
  std::vector<std::string> Calls(const std::string& tool) {
    std::vector<std::string> out;
    auto state = session_->ReadState();
    if (!state) {
      return out;
    }
    for (const auto& call : (*state)["calls"]) {
      if (!tool.empty() && call.value("tool", "") != tool) {
        continue;
      }
      std::string line;
      for (const auto& arg : call["args"]) {
        line += (line.empty() ? "" : " ") + arg.get<std::string>();
      }
      out.push_back(call.value("tool", "") + " " + line);
    }
    return out;
  }
  bool Called(const std::string& tool, const std::string& part) {
    for (const auto& line : Calls(tool)) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  bool WaitForCall(const std::string& tool, const std::string& part, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!Called(tool, part)) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  // The console start-up: every provider signed out, each signed in with
  // the sentinels.
  void SignInEverywhere() {
    Await("Would you like to authenticate with AWS?", 90s);
    Type("y");
    // `aws login` shows its address; the browser's callback is pasted.
    Await("paste it here:");
    Type(fmt::format("http://127.0.0.1:{}/oauth/callback?code={}&state=cloudsim", listener_.Port(),
                     kAWSCode));
    // The listener refuses it: on to the access keys.
    Await("Choose [1/2]:");
    Type("2");
    Await("AWS Access Key ID [None]:");
    Type(kAWSKeyID);
    Await("AWS Secret Access Key [None]:");
    Type(kAWSSecret);
    Await("Default region name [None]:");
    Type("us-east-1");
    Await("Default output format [None]:");
    Type("json");
    Await("Would you like to authenticate with Azure?");
    Type("y");
    Await("Would you like to authenticate with Google Cloud?");
    Type("y");
    Await("Would you like to authenticate with Hetzner?");
    Type("y");
    Await("Would you like to open the Hetzner Console to create a token? (y/n)");
    Type("n");
    Await("Enter a name for this context");
    Type("sweep");
    Await("Paste your Hetzner API token:");
    Type(kHetznerToken);
    Await("Would you like to authenticate with Vultr?");
    Type("y");
    Await("Would you like to open the Vultr API settings page? (y/n)");
    Type("n");
    Await("Paste your Vultr API key:");
    Type(kVultrKey);
    auto shown = session_->StartToDashboard("demo-vultr-1");
    ASSERT_TRUE(shown) << shown.error().Message();
    watcher_->Capture();
  }

  void WaitForLists(const std::string& stale) {
    // The sizes and images of a region take a while under a sanitizer build.
    std::string screen;
    ASSERT_TRUE(session_->WaitForFormLists(stale, 90s, &screen)) << "lists never loaded\n"
                                                                 << screen;
  }

  // "R", then the BOX field holds `name` (the focus stays on it).
  void OpenDialogNamed(const std::string& name) {
    ASSERT_TRUE(session_->SendKeys({"R"}));
    Await(" RENT-A-BOX ", 30s);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(session_->SendKeys({"BSpace"}));
    }
    ASSERT_TRUE(session_->SendText(name));
  }

  // A desktop box on `c` from the rent dialog; the first one asks for the
  // VNC password.
  void RentDesktop(const SecretCloudCase& c, bool asksPassword) {
    const std::string name = "sweep-" + c.tool.substr(0, c.tool.find('-'));
    std::string screen;
    OpenDialogNamed(name);
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));
    for (int i = 0; i < c.option; ++i) {
      ASSERT_TRUE(session_->SendKeys({"Down"}));
    }
    ASSERT_TRUE(session_->SendKeys({"Enter"}));
    // Until the chosen cloud's regions are in, GEO still shows AWS's.
    WaitForLists(c.display == "AWS" ? "" : "(us-east-1)");
    // CLOUD -> GEO -> CHIPS -> OS -> SETUP; its list: None, Docker, XFCE + VNC, ...
    ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Tab", "Tab", "Enter"}));
    Await("NGINX", 30s);  // the list is open
    ASSERT_TRUE(session_->SendKeys({"Down", "Down", "Enter"}));
    ASSERT_TRUE(session_->Tmux().WaitForTextGone("NGINX", 30s));
    screen = session_->Capture().value_or("");
    ASSERT_NE(screen.find("XFCE + VNC"), std::string::npos) << screen;
    ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));  // RENT-A-BOX
    if (asksPassword) {
      Await(" VNC password for the desktop ", 30s);
      ASSERT_TRUE(session_->SendText(kVNCPassword));
      watcher_->Capture();                                // the field shows the password masked
      ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));  // OK
    }
    ASSERT_TRUE(session_->WaitForText(name, 90s, &screen)) << screen;
    // The creation goes on in the background while the next dialog loads.
    ASSERT_TRUE(session_->Tmux().WaitForTextGone(" RENT-A-BOX ", 90s));
    watcher_->Capture();
  }

  // A Windows box on Azure: no setup, the administrator password
  // typed into its masked prompt.
  void RentWindowsOnAzure() {
    const std::string name = "sweep-win";
    std::string screen;
    OpenDialogNamed(name);
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(session_->SendKeys({"Tab", "Enter", "Down", "Enter"}));  // CLOUD: Azure
    WaitForLists("(us-east-1)");
    // CLOUD -> GEO -> CHIPS -> OS; "M" jumps to a Microsoft (Windows) image.
    ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Tab", "Enter", "Home", "M", "Enter"}));
    Await("OS    MicrosoftWindows", 30s);                      // a Windows image
    ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Enter"}));  // past SETUP (None) to RENT-A-BOX
    Await(" Administrator password for Windows ", 60s);
    ASSERT_TRUE(session_->SendText(kAzureAdminPassword));
    watcher_->Capture();                                // the field shows it masked
    ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));  // OK
    ASSERT_TRUE(session_->WaitForText(name, 90s, &screen)) << screen;
    ASSERT_TRUE(session_->Tmux().WaitForTextGone(" RENT-A-BOX ", 90s));
    watcher_->Capture();
  }

  fs::path ArtifactsDir() {
    fs::path dir = fs::current_path() / "secrets-sweep";
    if (const char* env = std::getenv("SKERRYMOOR_SWEEP_DIR"); env != nullptr && *env != '\0') {
      dir = env;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "captures", ec);
    return dir;
  }

  // Every file under `root`: the logs, the rest by who may read them.
  // The characters of the trace's "Key Event: ... Rune: N" lines, in order.
  static std::string TypedText(const std::string& trace) {
    std::string typed;
    constexpr std::string_view kRune = "Rune: ";
    size_t at = 0;
    while ((at = trace.find("Key Event:", at)) != std::string::npos) {
      size_t end = trace.find('\n', at);
      std::string_view line(trace.data() + at,
                            (end == std::string::npos ? trace.size() : end) - at);
      if (size_t r = line.find(kRune); r != std::string_view::npos) {
        unsigned long rune =
            std::strtoul(std::string(line.substr(r + kRune.size())).c_str(), nullptr, 10);
        if (rune >= 0x20 && rune < 0x7f) {
          typed += static_cast<char>(rune);
        }
      }
      at += line.size();
    }
    return typed;
  }

  void ScanFolder(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
      if (!entry.is_regular_file()) {
        continue;
      }
      const fs::path& path = entry.path();
      std::string text = ReadAll(path);
      std::string where = path.lexically_relative(root.parent_path()).string();
      Place place = OwnerOnly(path) ? kOwnerFile : kOpenFile;
      if (path.filename() == "tui_debug.log") {
        place = kTUILog;
        sawTUILog_ = true;
        EXPECT_TRUE(OwnerOnly(path)) << "the UI trace is readable by others";
        // A key per line: the typed text is the runes of the key lines joined.
        findings_.Scan(TypedText(text), kTUILog, where + " (keys joined)");
      } else if (path.extension() == ".log") {
        place = kActivityLog;
        sawActivityLog_ = true;
      }
      findings_.Scan(text, place, where);
    }
  }

  Findings findings_;
  Listener listener_;
  std::optional<platform::TempDir> temp_;
  std::unique_ptr<E2ESession> session_;
  std::unique_ptr<Watcher> watcher_;
  bool sawTUILog_ = false;
  bool sawActivityLog_ = false;
};

TEST_F(SecretsSweepTest, SecretsStayWhereTheyBelong) {
  ASSERT_GT(listener_.Port(), 0);
  auto temp = platform::TempDir::Create("skm-sweep-tmp-");
  ASSERT_TRUE(temp) << temp.error().Message();
  temp_.emplace(std::move(*temp));
  const fs::path tempDir = temp_->Path();
  const fs::path artifacts = ArtifactsDir();

  E2EOptions options = DashboardScenario();
  options.vultrKeyFile = false;  // the key comes from the console sign-in
  nlohmann::json faults = nlohmann::json::array();
  for (const SecretCloudCase& c : kSecretClouds) {
    faults.push_back({{"tool", c.tool}, {"match", c.createCommand}, {"delayMs", kCreateDelayMs}});
  }
  // The token's one place: this child's environment, seen while it waits.
  faults.push_back(
      {{"tool", "hcloud"}, {"match", "context create"}, {"delayMs", 2 * kCreateDelayMs}});
  options.scenario.update({
      // Two regions each for AWS, Azure and GCP keep the lists and the
      // market's fetch (one access token per GCP region) short.
      {"aws",
       {{"signedIn", false},
        {"configRegion", "us-east-1"},
        {"loginWaitMs", 60000},
        {"regions", {"us-east-1", "eu-west-1"}}}},
      {"az",
       {{"signedIn", false},
        {"locations",
         {{{"name", "eastus"},
           {"displayName", "East US"},
           {"geography", "United States"},
           {"latitude", 37.3719},
           {"longitude", -79.8164}},
          {{"name", "westeurope"},
           {"displayName", "West Europe"},
           {"geography", "Europe"},
           {"latitude", 52.3667},
           {"longitude", 4.9}}}}}},
      {"gcloud",
       {{"signedIn", false},
        {"accessToken", kGcloudToken},
        {"regions",
         {{{"name", "us-central1"}, {"zones", {"us-central1-a", "us-central1-b"}}},
          {{"name", "europe-west1"}, {"zones", {"europe-west1-b"}}}}}}},
      {"hcloud", {{"activeContext", ""}, {"contexts", nlohmann::json::array()}}},
      {"vultr", {{"signedIn", true}, {"apiKey", kVultrKey}, {"acceptAnyKey", false}}},
      {"faults", faults},
  });
  const std::string proxy = fmt::format("http://127.0.0.1:{}", listener_.Port());
  options.env = {{"TMPDIR", tempDir.string()}, {"TMP", tempDir.string()},
                 {"TEMP", tempDir.string()},   {"SKERRYMOOR_DEBUG_LOG", "1"},
                 {"https_proxy", proxy},       {"HTTPS_PROXY", proxy},
                 {"http_proxy", proxy},        {"HTTP_PROXY", proxy},
                 {"no_proxy", std::nullopt},   {"NO_PROXY", std::nullopt}};

  auto started = E2ESession::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  session_ = std::move(*started);
  const std::string socket = session_->Tmux().Socket();
  // Everything the pane is sent to show, escape sequences and all.
  const fs::path rawScreen = artifacts / "screen.raw";
  (void)std::system(fmt::format("tmux -L '{}' pipe-pane -t skm:0.0 -o 'cat >> \"{}\"'", socket,
                                rawScreen.string())
                        .c_str());
  auto panePid = session_->Tmux().Display("#{pane_pid}");
  ASSERT_TRUE(panePid) << panePid.error().Message();
  watcher_ = std::make_unique<Watcher>(findings_, std::atoi(panePid->c_str()), tempDir, socket,
                                       artifacts / "captures");

  SignInEverywhere();
  if (HasFatalFailure()) {
    return;
  }
  bool first = true;
  for (const SecretCloudCase& c : kSecretClouds) {
    SCOPED_TRACE(c.display);
    RentDesktop(c, first);
    if (HasFatalFailure()) {
      return;
    }
    first = false;
  }
  RentWindowsOnAzure();
  if (HasFatalFailure()) {
    return;
  }
  // The GCP prices are fetched with the access token after sign-in, in the
  // background; the request ends at the listener (standing in as the proxy).
  EXPECT_TRUE(session_->WaitForLog("Failed to fetch GCP prices", 90s)) << session_->ActivityLog();
  for (const SecretCloudCase& c : kSecretClouds) {
    EXPECT_TRUE(WaitForCall(c.tool, c.createCommand + " ", 60s))
        << c.tool << " never ran " << c.createCommand;
  }
  // Every creation has returned (no placeholder left) before the program
  // ends, so each script file had its chance to go.
  EXPECT_TRUE(session_->Tmux().WaitForTextGone("creating...", 60s));
  std::string screen = session_->Capture().value_or("");
  EXPECT_EQ(screen.find("Failed to create"), std::string::npos) << screen;
  watcher_->Capture();
  ASSERT_TRUE(session_->SendKeys({"q"}));
  EXPECT_EQ(session_->WaitForExit(60s), 0) << session_->Capture().value_or("");
  watcher_->Capture();
  watcher_->Stop();

  // After the run: the files, the simulator's record, the pane's output.
  ScanFolder(session_->AppData());
  ScanFolder(session_->Home());
  {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(tempDir, ec)) {
      if (entry.is_regular_file()) {
        findings_.Scan(ReadAll(entry.path()), kTempAfter, entry.path().filename().string());
        ADD_FAILURE() << "left in the temp folder: " << entry.path();
      }
    }
  }
  for (const std::string& call : Calls("")) {
    findings_.Scan(call, kSimCalls, call.substr(0, std::min<size_t>(call.size(), 60)));
  }
  findings_.Scan(StripEscapes(ReadAll(rawScreen)), kScreen, "screen.raw");

  // The table, for the notes.
  std::string table = fmt::format("| {:<22} |", "sentinel \\ place");
  std::string rule = fmt::format("|{:-<24}|", "");
  for (const char* place : kPlaceNames) {
    table += fmt::format(" {:<12} |", place);
    rule += fmt::format("{:-<14}|", "");
  }
  table += "\n" + rule + "\n";
  for (int s = 0; s < kSecretCount; ++s) {
    table += fmt::format("| {:<22} |", Sentinels()[s].name);
    for (int p = 0; p < kPlaceCount; ++p) {
      bool found = !findings_.At(Secret(s), Place(p)).empty();
      const char* cell = !found                           ? "-"
                         : Allowed(Secret(s), Place(p))   ? "found (ok)"
                         : KnownLeak(Secret(s), Place(p)) ? "KNOWN LEAK"
                                                          : "FOUND";
      table += fmt::format(" {:<12} |", cell);
    }
    table += "\n";
  }
  std::cout << "\nSecrets sweep (" << watcher_->Processes() << " processes watched; captures in "
            << artifacts.string() << ")\n"
            << table << std::flush;
  std::ofstream(artifacts / "table.md") << table;
  {
    std::ofstream processes(artifacts / "processes.txt");
    for (const std::string& line : watcher_->CommandLines()) {
      processes << line << "\n";
    }
  }

  // Nothing where it must not be.
  for (int s = 0; s < kSecretCount; ++s) {
    for (int p = 0; p < kPlaceCount; ++p) {
      if (Allowed(Secret(s), Place(p)) || KnownLeak(Secret(s), Place(p))) {
        continue;
      }
      const auto where = findings_.At(Secret(s), Place(p));
      EXPECT_TRUE(where.empty()) << Sentinels()[s].name << " leaked to " << kPlaceNames[p] << " ("
                                 << where.size()
                                 << "), first: " << (where.empty() ? "" : where.front());
    }
  }
  // KNOWN LEAK, not fixed: vultr-cli takes user data only as the text of
  // --userdata (it has no file form), so the desktop script, and the VNC
  // password in it (base64), is on that one command line, where any local
  // user's `ps` sees it, and in the simulator's record of it. Keeping it off
  // needs the instance made another way than through vultr-cli. Only that
  // command line is tolerated.
  for (Place p : {kArgv, kSimCalls}) {
    for (const std::string& where : findings_.At(kVNC, p)) {
      EXPECT_NE(where.find("vultr-cli instance create"), std::string::npos)
          << "VNC password leaked to " << kPlaceNames[p] << " beyond the known vultr-cli "
          << "--userdata: " << where;
    }
  }

  // And where it has to be, so that the sweep cannot pass by seeing nothing.
  EXPECT_TRUE(sawActivityLog_);
  EXPECT_TRUE(sawTUILog_);
  EXPECT_GT(watcher_->Processes(), 20);
  bool codeDelivered = false;
  for (const auto& request : listener_.Requests()) {
    codeDelivered = codeDelivered || (request.starts_with("GET /oauth/callback?code=" + kAWSCode));
  }
  EXPECT_TRUE(codeDelivered) << "the callback never reached the loopback listener";
  // The price request went out (through the listener standing in as the
  // proxy, the token inside the tunnel it asked for).
  bool pricesAsked = false;
  for (const auto& request : listener_.Requests()) {
    pricesAsked = pricesAsked || request.starts_with("CONNECT cloudbilling.googleapis.com:443");
  }
  EXPECT_TRUE(pricesAsked) << "the GCP price request never went out";
  const auto awsCalls = Calls("aws");
  EXPECT_NE(std::find(awsCalls.begin(), awsCalls.end(), "aws configure"), awsCalls.end())
      << "the access keys were never asked for";
  EXPECT_FALSE(findings_.At(kVultr, kChildEnv).empty()) << "no vultr-cli had VULTR_API_KEY";
  EXPECT_FALSE(findings_.At(kVultr, kOwnerFile).empty()) << "the key file was never written";
  EXPECT_FALSE(findings_.At(kHetzner, kChildEnv).empty())
      << "hcloud context create never had HCLOUD_TOKEN";
  EXPECT_TRUE(Called("gcloud", "auth print-access-token"))
      << "the price request never took the token";
  EXPECT_FALSE(findings_.At(kVNC, kOwnerFile).empty())
      << "the VNC password never reached the settings";
  // aws, az, gcloud and hcloud read the script from an owner-only file.
  const auto scripts = watcher_->ScriptFiles();
  EXPECT_GE(scripts.size(), 4u);
  for (const auto& [name, ownerOnly] : scripts) {
    EXPECT_TRUE(ownerOnly) << name;
  }
  EXPECT_FALSE(findings_.At(kVNC, kTempDuring).empty())
      << "no script file carried the VNC password";
  // The Windows box was created, reading its password from a file.
  bool windowsCreated = false;
  for (const std::string& call : Calls("az")) {
    if (call.find("vm create") != std::string::npos &&
        call.find("sweep-win") != std::string::npos) {
      windowsCreated = true;
      EXPECT_NE(call.find("--admin-password @"), std::string::npos) << call;
    }
  }
  EXPECT_TRUE(windowsCreated) << "az vm create never ran for the Windows box";
  EXPECT_FALSE(findings_.At(kAzureAdmin, kTempDuring).empty())
      << "the password file was never seen while the creation ran";
}

}  // namespace
}  // namespace skerrymoor::testing
