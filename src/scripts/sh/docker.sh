#!/usr/bin/env bash
# Docker Engine from Docker's signed package source, plus the standalone
# docker-compose of the latest release, checked against its published checksum.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

echo "[skerrymoor] Installing Docker..."

DOCKER_KEY_FINGERPRINT=9DC858229FC7DD38854AE2D88D81803C0EBFCD88

apt-get update -y
apt-get install -y ca-certificates curl gnupg

# shellcheck disable=SC1091
. /etc/os-release
distro="${ID}"
case "${distro}" in
  debian | ubuntu) ;;
  *) echo "[skerrymoor] Unsupported distribution for Docker: ${distro}" >&2; exit 1 ;;
esac

install -m 0755 -d /etc/apt/keyrings
key_tmp="$(mktemp)"
trap 'rm -f "${key_tmp}"' EXIT
curl -fsSL "https://download.docker.com/linux/${distro}/gpg" -o "${key_tmp}"
key_fingerprint="$(gpg --batch --show-keys --with-colons "${key_tmp}" | awk -F: '$1 == "fpr" { print $10; exit }')"
if [[ "${key_fingerprint}" != "${DOCKER_KEY_FINGERPRINT}" ]]; then
  echo "[skerrymoor] Docker signing key has an unexpected fingerprint: ${key_fingerprint}" >&2
  exit 1
fi
install -m 0644 "${key_tmp}" /etc/apt/keyrings/docker.asc
echo "deb [arch=$(dpkg --print-architecture) signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/${distro} ${VERSION_CODENAME} stable" \
  > /etc/apt/sources.list.d/docker.list
apt-get update -y
apt-get install -y docker-ce docker-ce-cli containerd.io docker-buildx-plugin

echo "[skerrymoor] Installing docker-compose..."
os="$(uname -s | tr '[:upper:]' '[:lower:]')"
arch="$(uname -m)"
release_url="$(curl -fsSLI -o /dev/null -w '%{url_effective}' https://github.com/docker/compose/releases/latest)"
tag="${release_url##*/}"
if [[ -z "${tag}" || "${tag}" == "latest" ]]; then
  echo "[skerrymoor] Could not determine the latest docker-compose release" >&2
  exit 1
fi
asset="docker-compose-${os}-${arch}"
work="$(mktemp -d)"
trap 'rm -f "${key_tmp}"; rm -rf "${work}"' EXIT
curl -fsSL "https://github.com/docker/compose/releases/download/${tag}/${asset}" -o "${work}/${asset}"
curl -fsSL "https://github.com/docker/compose/releases/download/${tag}/${asset}.sha256" -o "${work}/${asset}.sha256"
expected="$(awk '{ print $1; exit }' "${work}/${asset}.sha256")"
actual="$(sha256sum "${work}/${asset}" | awk '{ print $1 }')"
if [[ -z "${expected}" || "${expected}" != "${actual}" ]]; then
  echo "[skerrymoor] docker-compose checksum mismatch" >&2
  exit 1
fi
install -m 0755 "${work}/${asset}" /usr/local/bin/docker-compose

for user in azureuser ubuntu admin root; do
  if id "${user}" > /dev/null 2>&1; then
    usermod -aG docker "${user}"
  fi
done

systemctl enable docker
systemctl start docker

echo "[skerrymoor] Docker installed successfully"
docker --version
docker-compose --version
