#!/usr/bin/env bash
# Prints deb-src entries (deb822 form) for `apt-get source`, derived from the
# machine's own binary package sources, so the Windows libraries come from the
# same archive and mirror as the rest of the system.
# Usage: scripts/deb-src-entries.sh [apt-dir] [codename]
#   apt-dir   the folder holding sources.list and sources.list.d (/etc/apt)
#   codename  the release whose suites are kept (VERSION_CODENAME of /etc/os-release)
# Only entries for the release's own suites (bookworm, bookworm-updates, ...)
# are used: third-party repositories rarely publish sources. Prints nothing
# when no entry fits.
set -euo pipefail
apt_dir="${1:-/etc/apt}"
codename="${2:-}"
if [[ -z "$codename" && -r /etc/os-release ]]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fi
[[ -n "$codename" ]] || { echo "deb-src-entries: unknown release codename" >&2; exit 1; }

files=()
[[ -f "$apt_dir/sources.list" ]] && files+=("$apt_dir/sources.list")
shopt -s nullglob
files+=("$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources)

for f in "${files[@]}"; do
  case "$f" in
    *.sources) format=deb822 ;;
    *) format=oneline ;;
  esac
  awk -v format="$format" -v codename="$codename" '
    function keep_suites(list,    n, parts, i, out) {
      n = split(list, parts, /[ \t]+/)
      out = ""
      for (i = 1; i <= n; i++) {
        if (parts[i] == codename || index(parts[i], codename "-") == 1) {
          out = out (out == "" ? "" : " ") parts[i]
        }
      }
      return out
    }
    function emit(uris, suites, components, signedby,    kept) {
      kept = keep_suites(suites)
      if (uris == "" || kept == "" || components == "") return
      print "Types: deb-src"
      print "URIs: " uris
      print "Suites: " kept
      print "Components: " components
      if (signedby != "") print "Signed-By: " signedby
      print ""
    }
    function flush() {
      if (enabled && types ~ /(^|[ \t])deb([ \t]|$)/) emit(uris, suites, components, signedby)
      types = uris = suites = components = signedby = ""
      enabled = 1
    }
    function value(line) { sub(/^[^:]*:[ \t]*/, "", line); sub(/[ \t]+$/, "", line); return line }
    BEGIN { enabled = 1 }
    format == "deb822" {
      if ($0 ~ /^[ \t]*#/) next
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      key = tolower($0); sub(/:.*/, "", key)
      if (key == "types") types = value($0)
      else if (key == "uris") uris = value($0)
      else if (key == "suites") suites = value($0)
      else if (key == "components") components = value($0)
      else if (key == "signed-by") signedby = value($0)
      else if (key == "enabled") enabled = (tolower(value($0)) != "no")
      next
    }
    format == "oneline" {
      sub(/#.*/, "")
      if ($1 != "deb") next
      line = $0
      sub(/^[ \t]*deb[ \t]+/, "", line)
      signedby = ""
      if (line ~ /^\[/) {
        opts = substr(line, 2, index(line, "]") - 2)
        line = substr(line, index(line, "]") + 1)
        n = split(opts, o, /[ \t]+/)
        for (i = 1; i <= n; i++) if (o[i] ~ /^signed-by=/) signedby = substr(o[i], 11)
      }
      n = split(line, w, /[ \t]+/)
      j = 0
      for (i = 1; i <= n; i++) if (w[i] != "") f[++j] = w[i]
      comps = ""
      for (i = 3; i <= j; i++) comps = comps (comps == "" ? "" : " ") f[i]
      emit(f[1], f[2], comps, signedby)
    }
    END { if (format == "deb822") flush() }
  ' "$f"
done
