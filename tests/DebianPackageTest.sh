#!/usr/bin/env bash
# Builds the Debian package of a build folder with cpack, into a scratch
# folder that goes at the end, and checks it: its control fields, its exact
# file list, the desktop entry and the AppStream metainfo (with Debian's
# validators), the manual page and the bash completion against the options
# the program itself lists, and that the packaged command line runs.
#
#   DebianPackageTest.sh BUILD_FOLDER CPACK_COMMAND
set -euo pipefail
build=$1
cpack=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/proxychecker-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT EXPECTED ACTUAL
expect() {
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack did not build the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one package, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
arch=$(dpkg --print-architecture)
expect Package proxychecker "$(field Package)"
expect Architecture "$arch" "$(field Architecture)"
expect Section net "$(field Section)"
expect "file name" "proxychecker_$(field Version)_$arch.deb" "$(basename "$deb")"
[[ $(field Version) =~ ^[0-9][0-9.]*-1$ ]] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
expect "Description (synopsis)" "Finds working proxies in lists and on web pages" \
  "$(field Description | head -1)"
[ "$(field Description | wc -l)" -gt 1 ] || fail "Description has no extended text"
# The names in a relation field, one a line, without versions.
names() { field "$1" | tr ',' '\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | grep -v '^$' | LC_ALL=C sort; }
depends=$(names Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libpcre2-8-0 libstdc++6 libc6 qt6-qpa-plugins; do
  grep -qx "$needed" <<< "$depends" || fail "Depends lacks $needed: $(field Depends)"
done
grep -qx chromium <<< "$depends" && fail "chromium is a hard dependency: $(field Depends)"
expect Recommends "chromium
libloc-database
libloc1
qt6-translations-l10n" "$(names Recommends)"
# Every versioned dependency carries a version the build machine satisfies.
while read -r relation; do
  [[ $relation =~ ^([a-z0-9.+-]+)\ \((\>=)\ ([^\)]+)\)$ ]] || continue
  installed=$(dpkg-query -W -f='${Version}' "${BASH_REMATCH[1]}" 2>/dev/null || true)
  dpkg --compare-versions "$installed" ge "${BASH_REMATCH[3]}" || fail "$relation: installed $installed"
done < <(field Depends | tr ',' '\n' | sed 's/^ *//')

# The files, their modes and owners; folders aside.
expect "file list" "-rwxr-xr-x root/root ./usr/bin/orvane_slot
-rwxr-xr-x root/root ./usr/bin/proxychecker
-rwxr-xr-x root/root ./usr/bin/proxychecker-cli
-rw-r--r-- root/root ./usr/share/applications/proxychecker.desktop
-rw-r--r-- root/root ./usr/share/bash-completion/completions/proxychecker-cli
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/proxychecker.svg
-rw-r--r-- root/root ./usr/share/man/man1/proxychecker-cli.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.example.proxychecker.metainfo.xml" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort -k3)"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { exit 1 }' || fail "files not owned by root"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share

# The desktop entry and the metainfo, as Debian's tools see them.
desktop=$share/applications/proxychecker.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate says: $report"
metainfo=$share/metainfo/org.example.proxychecker.metainfo.xml
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
report=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli validate-tree: $report"
# What they name is in the package.
expect "desktop Exec" proxychecker "$(sed -n 's/^Exec=//p' "$desktop")"
expect "desktop Icon" proxychecker "$(sed -n 's/^Icon=//p' "$desktop")"
grep -q '<launchable type="desktop-id">proxychecker.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch proxychecker.desktop"
grep -q '<svg' "$share/icons/hicolor/scalable/apps/proxychecker.svg" || fail "the icon is no SVG"

# The packaged command line runs and lists its options.
help=$("$root/usr/bin/proxychecker-cli" --help) || fail "proxychecker-cli --help failed"
options=$(grep -oE -- '--[a-z][a-z-]+' <<< "$help" | sort -u)
[ "$(wc -l <<< "$options")" -ge 10 ] || fail "--help lists only: $options"

# The manual page renders without warnings and describes every option.
manual=$share/man/man1/proxychecker-cli.1.gz
warnings=$(MANWIDTH=100 man --warnings -l "$manual" 2>&1 > "$scratch/manual.txt") ||
  fail "man cannot render the page"
[ -z "$warnings" ] || fail "man warns: $warnings"
grep -q '^NAME' "$scratch/manual.txt" || fail "the manual page has no NAME section"
for option in $options; do
  grep -qe "$option" "$scratch/manual.txt" || fail "the manual page does not describe $option"
done

# The completion offers exactly those options, and the modes after --mode.
complete_words() {  # complete_words WORD... : what the completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=(proxychecker-cli "$@"); COMP_CWORD=$#
           _proxychecker_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$share/bash-completion/completions/proxychecker-cli" "$@" | sort
}
expect "completion of --" "$options" "$(complete_words --)"
expect "completion of --mode" "internal
judge
port
public" "$(complete_words --mode '')"
expect "completion of --mode p" "port
public" "$(complete_words --mode p)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") checked"
