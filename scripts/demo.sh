#!/usr/bin/env bash
# Runs the dashboard against the simulated clouds (tools/cloudsim) with a
# throw-away configuration folder and home, so every screen can be tried
# without a cloud account. Nothing outside the temporary folder is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target skerrymoor cloudsim_bin

demo="$(mktemp -d -t skerrymoor-demo-XXXXXX)"
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/home" "$demo/appdata"
# The simulated Vultr account's key, where vultr-cli looks for it.
printf 'api-key: SIMULATEDVULTRAPIKEY000000000000000000\n' > "$demo/home/.vultr-cli.yaml"
chmod 600 "$demo/home/.vultr-cli.yaml"

echo "Simulated clouds: state in $demo/cloudsim.json (removed on exit)"
# Only the simulator and the system folders are on PATH, so real provider
# tools and their sign-ins are never used.
env -u VULTR_API_KEY -u HCLOUD_TOKEN -u HCLOUD_CONTEXT -u AWS_PROFILE -u AWS_REGION \
    -u AWS_DEFAULT_REGION -u CLOUDSDK_CORE_PROJECT -u AZURE_CONFIG_DIR \
    PATH="$PWD/build/linux-release/tools/cloudsim/cloudsim-bin:/usr/bin:/bin" \
    HOME="$demo/home" APPDATA="$demo/appdata" XDG_CONFIG_HOME="$demo/home/.config" \
    CLOUDSIM_STATE="$demo/cloudsim.json" \
    build/linux-release/src/app/skerrymoor "$@"
