// The user's SSH key: found in ~/.ssh or made with ssh-keygen.
#pragma once

#include <string>

#include "common/error.h"

namespace skerrymoor::ssh {

struct KeyInfo {
  std::string PrivateKeyPath;
  std::string PublicKeyPath;
  std::string PublicKey;  // one line in OpenSSH form, surrounding white space removed
  std::string KeyType;    // "ed25519", "rsa" or "ecdsa"
};

// The first complete pair of ed25519, rsa, ecdsa in ~/.ssh. Any thread.
common::Result<KeyInfo> DetectUserKey();

// Runs ssh-keygen (output on the console) for an "ed25519" key, or a 4096-bit
// RSA key for any other type text, without passphrase, comment "skerrymoor".
common::Result<KeyInfo> GenerateKey(const std::string& type);

}  // namespace skerrymoor::ssh
