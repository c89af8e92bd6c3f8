#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
# Usage: scripts/install-deps.sh [--windows] [--fuzz] [--lint]
#   --windows adds the cross toolchain and wine; --fuzz adds clang 16 with its
#   libFuzzer runtime (clang 14's C++23 library support lacks std::expected);
#   --lint adds clang-format 16 and clang-tidy 16 (14 cannot insert braces).
set -euo pipefail

packages=(build-essential cmake ninja-build ccache pkg-config git
          libsqlite3-dev nlohmann-json3-dev libsimdjson-dev libfmt-dev zlib1g-dev
          libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          tmux openssh-client gzip shellcheck unicode-data)
windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
    --lint) packages+=(clang-format-16 clang-tidy-16 python3) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
if ((windows)); then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev tcl zip)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
need_update=0
if ((windows)); then
  # The Windows libraries are built from Debian source packages (apt-get source).
  if ! grep -rqs -E '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # The entries mirror the machine's own binary sources (same mirror, same keys).
    entries=$("$(dirname "$0")/deb-src-entries.sh")
    if [[ -z "$entries" ]]; then
      echo "No package source of this release found to derive deb-src entries from" >&2
      exit 1
    fi
    echo "Adding deb-src entries for apt-get source"
    printf '%s\n' "$entries" | $SUDO tee /etc/apt/sources.list.d/skerrymoor-src.sources >/dev/null
    need_update=1
  fi
fi
if ((${#missing[@]} > 0)); then
  need_update=1
fi
if ((need_update)); then
  $SUDO apt-get update -qq
fi
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
