#!/usr/bin/env bash
# Node.js 20 from NodeSource's signed package source, with pm2 and yarn.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

echo "[skerrymoor] Installing Node.js 20 LTS..."

NODESOURCE_KEY_FINGERPRINT=6F71F525282841EEDAF851B42F59B5F99B1BE0B4

apt-get update -y
apt-get install -y ca-certificates curl gnupg

install -m 0755 -d /etc/apt/keyrings
key_tmp="$(mktemp)"
trap 'rm -f "${key_tmp}"' EXIT
curl -fsSL https://deb.nodesource.com/gpgkey/nodesource-repo.gpg.key -o "${key_tmp}"
key_fingerprint="$(gpg --batch --show-keys --with-colons "${key_tmp}" | awk -F: '$1 == "fpr" { print $10; exit }')"
if [[ "${key_fingerprint}" != "${NODESOURCE_KEY_FINGERPRINT}" ]]; then
  echo "[skerrymoor] NodeSource signing key has an unexpected fingerprint: ${key_fingerprint}" >&2
  exit 1
fi
gpg --batch --yes --dearmor -o /etc/apt/keyrings/nodesource.gpg "${key_tmp}"
chmod 0644 /etc/apt/keyrings/nodesource.gpg
echo "deb [signed-by=/etc/apt/keyrings/nodesource.gpg] https://deb.nodesource.com/node_20.x nodistro main" \
  > /etc/apt/sources.list.d/nodesource.list
apt-get update -y
apt-get install -y nodejs
npm install -g pm2 yarn

echo "[skerrymoor] Node.js installation complete"
node --version
npm --version
