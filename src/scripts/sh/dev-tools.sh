#!/usr/bin/env bash
# Everyday development tools.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

echo "[skerrymoor] Installing development tools..."
apt-get update -y
apt-get install -y git vim tmux htop curl wget jq unzip build-essential ca-certificates gnupg lsb-release
echo "[skerrymoor] Development tools installed"
