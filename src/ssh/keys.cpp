/*
 * Finds the user's existing SSH key pair in the home directory's .ssh folder, or creates one by
 * running ssh-keygen. DetectUserKey tries the kinds in kKinds order and returns the first whose
 * private and public files both exist and whose public file reads. GenerateKey writes a pair
 * without a passphrase and reads its public half back through the same ReadPublicKey.
 */
#include "ssh/keys.h"

#include <array>
#include <filesystem>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::ssh {

namespace fs = std::filesystem;

namespace {

struct KeyKind {
  const char* type;
  const char* privateName;
};

// The order is the preference: ed25519, then rsa, then ecdsa, and the first complete pair found
// wins.
constexpr std::array<KeyKind, 3> kKinds = {{
    {"ed25519", "id_ed25519"},
    {"rsa", "id_rsa"},
    {"ecdsa", "id_ecdsa"},
}};

common::Result<std::string> ReadPublicKey(const fs::path& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    return text;
  }
  // Trimmed so the trailing newline of a .pub file is not part of the key text.
  return std::string(common::TrimSpace(*text));
}

}  // namespace

common::Result<KeyInfo> DetectUserKey() {
  auto home = platform::HomeDir();
  if (!home) {
    return common::Wrapf(home.error(), "cannot find home directory: {}");
  }
  fs::path dir = *home / ".ssh";
  for (const auto& kind : kKinds) {
    fs::path privateKey = dir / kind.privateName;
    fs::path publicKey = dir / (std::string(kind.privateName) + ".pub");
    std::error_code ec;
    // This kind is skipped when either file is missing, is not a regular file, or its status
    // cannot be read.
    if (!fs::is_regular_file(privateKey, ec) || !fs::is_regular_file(publicKey, ec)) {
      continue;
    }
    auto text = ReadPublicKey(publicKey);
    if (!text) {
      continue;
    }
    return KeyInfo{platform::PathToUtf8(privateKey), platform::PathToUtf8(publicKey), *text,
                   kind.type};
  }
  return common::Fail("no SSH key found in {} (tried ed25519, rsa, ecdsa)",
                      platform::PathToUtf8(dir));
}

common::Result<KeyInfo> GenerateKey(const std::string& type) {
  auto home = platform::HomeDir();
  if (!home) {
    return common::Fail(home.error());
  }
  fs::path dir = *home / ".ssh";
  // The .ssh folder is created if missing, with owner-only access, before ssh-keygen writes into
  // it.
  if (auto st = platform::CreateDirectories(dir, platform::Access::kOwnerOnly); !st) {
    return common::Fail(st.error());
  }
  // Any type other than "ed25519" produces a 4096-bit RSA pair in id_rsa.
  const bool ed25519 = type == "ed25519";
  fs::path privateKey = dir / (ed25519 ? "id_ed25519" : "id_rsa");
  fs::path publicKey = dir / (ed25519 ? "id_ed25519.pub" : "id_rsa.pub");

  platform::ProcessOptions options;
  options.argv = {"ssh-keygen", "-t"};
  if (ed25519) {
    options.argv.push_back("ed25519");
  } else {
    options.argv.insert(options.argv.end(), {"rsa", "-b", "4096"});
  }
  // -N "" sets an empty passphrase, so the private key is written unencrypted; -C sets the key
  // comment.
  options.argv.insert(options.argv.end(),
                      {"-f", platform::PathToUtf8(privateKey), "-N", "", "-C", "skerrymoor"});
  options.streams = platform::Streams::kConsole;
  options.stdinData = "";  // not connected: ssh-keygen must not ask anything
  if (auto run = platform::RunProcessChecked(options); !run) {
    return common::Wrapf(run.error(), "ssh-keygen failed: {}");
  }
  // Reads the .pub file that ssh-keygen has just written.
  auto text = ReadPublicKey(publicKey);
  if (!text) {
    return common::Fail(text.error());
  }
  return KeyInfo{platform::PathToUtf8(privateKey), platform::PathToUtf8(publicKey), *text, type};
}

}  // namespace skerrymoor::ssh
