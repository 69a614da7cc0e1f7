#!/usr/bin/env bash
# The English translation is up to date: lupdate over the sources, run as
# the build's update_translations target runs it, leaves a copy of the .ts
# file unchanged (no text added, changed or dropped since it was last
# refreshed) and nothing in it is left untranslated.
#
#   TranslationsTest.sh SOURCE_FOLDER LUPDATE
set -euo pipefail
source=$1
lupdate=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/proxychecker-translations-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

ts=$source/translations/proxychecker_en.ts
cp "$ts" "$scratch/proxychecker_en.ts"
cd "$source"
"$lupdate" -silent -source-language ru_RU -target-language en -locations none -no-obsolete \
  Sources/*.cpp Sources/Frames/*.cpp app/*.cpp forms/*.cpp cli/*.cpp -ts "$scratch/proxychecker_en.ts"
if ! diff -u "$ts" "$scratch/proxychecker_en.ts"; then
  echo "FAIL: translations/proxychecker_en.ts is out of date: build the target update_translations" \
    "and translate what is new" >&2
  exit 1
fi
if grep -n 'type="unfinished"\|type="vanished"\|type="obsolete"' "$ts"; then
  echo "FAIL: translations/proxychecker_en.ts has texts without an English translation" >&2
  exit 1
fi
echo "$(grep -c '<source>' "$ts") texts translated"
