#!/usr/bin/env bash
# The deb-src entries follow the machine's own sources: mirror, suites of the
# release, components and keys; disabled entries, other releases and
# third-party suites are left out.
set -euo pipefail
script="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/sources.list.d"
cat >"$dir/sources.list" <<'LIST'
# a comment
deb [arch=amd64 signed-by=/keys/mirror.gpg] http://mirror.example/debian trixie main contrib # tail
deb http://mirror.example/debian bookworm-backports main
deb-src http://mirror.example/debian trixie main
deb https://vendor.example/apt stable main
LIST
cat >"$dir/sources.list.d/system.sources" <<'SRC'
Types: deb
# a comment inside
URIs: http://mirror.example/debian-security
Suites: trixie-security
Components: main non-free-firmware
Signed-By: /keys/archive.gpg

Types: deb
URIs: http://other.example/debian
Suites: trixie
Components: main
Enabled: no
SRC
cat >"$dir/sources.list.d/vendor.sources" <<'SRC'
Types: deb
URIs: https://vendor.example/node
Suites: nodistro
Components: main
SRC
touch "$dir/sources.list.d/ignored.sources.disabled"

got=$("$script" "$dir" trixie)
want='Types: deb-src
URIs: http://mirror.example/debian
Suites: trixie
Components: main contrib
Signed-By: /keys/mirror.gpg

Types: deb-src
URIs: http://mirror.example/debian-security
Suites: trixie-security
Components: main non-free-firmware
Signed-By: /keys/archive.gpg'
if [[ "$got" != "$want" ]]; then
  echo "unexpected entries:"; echo "$got"; echo "wanted:"; echo "$want"
  exit 1
fi

# Nothing fits: no output, success.
rm "$dir/sources.list" "$dir/sources.list.d/system.sources"
got=$("$script" "$dir" trixie)
[[ -z "$got" ]] || { echo "expected no entries, got: $got"; exit 1; }

# No package registry is written out anywhere in the scripts themselves.
root="$(cd "$(dirname "$script")/.." && pwd)"
if grep -rEn 'URIs: *https?://|^[^#]*deb(-src)? +https?://' "$root/scripts"; then
  echo "a script writes out a package source"
  exit 1
fi
echo ok
