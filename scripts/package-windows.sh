#!/usr/bin/env bash
# Builds the Windows release program and packs dist/skerrymoor-windows-x64.zip
# with skerrymoor.exe and a short README.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh >/dev/null

version=$(sed -n 's/^project(skerrymoor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=build/windows-package
rm -rf "$stage"
mkdir -p "$stage" dist
cp build/windows-cross/src/app/skerrymoor.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/skerrymoor.exe"
sed 's/$/\r/' > "$stage/README.txt" <<TEXT
skerrymoor v$version for Windows x86-64

A full-screen console dashboard that rents and runs virtual machines on
Azure, Google Cloud, AWS, Hetzner and Vultr through each provider's own
command-line tool (az, gcloud, aws, hcloud, vultr-cli).

Run skerrymoor.exe from Windows Terminal or a console window (Windows 10 or
later). At start it checks which provider tools are installed and signed in
and can install missing ones with winget, Chocolatey or Scoop. Its settings,
database and logs live in %APPDATA%\\vexholt\\skerrymoor.

"skerrymoor.exe --version" prints the version.
TEXT
rm -f dist/skerrymoor-windows-x64.zip
(cd "$stage" && cmake -E tar cf ../../dist/skerrymoor-windows-x64.zip --format=zip skerrymoor.exe README.txt)
echo "dist/skerrymoor-windows-x64.zip"
