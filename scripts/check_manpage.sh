#!/usr/bin/env bash
# Checks the installed manual page against the command it documents:
#   bash scripts/check_manpage.sh PAGE COMMAND
# - man renders it without a warning;
# - it is what scripts/make_manpage.sh makes from COMMAND now (docs/depthcloud.1
#   is committed, so a changed --help must come with a new page);
# - every section it should have renders with a heading and some text: NAME,
#   SYNOPSIS with one line per Usage/or line of --help, DESCRIPTION, one section
#   per command, and each section of docs/depthcloud.h2m.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
page=$1
tool=$2
fail() { echo "check_manpage: $*" >&2; exit 1; }
[ -f "$page" ] || fail "no manual page at $page"

rendered=$(mktemp)
fresh=$(mktemp)
trap 'rm -f "$rendered" "$fresh"' EXIT
warnings=$(MANWIDTH=80 man -l --warnings=all "$page" 2>&1 > "$rendered")
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

bash "$root/scripts/make_manpage.sh" "$tool" "$fresh"
diff <(grep -v '^\.TH' "$root/docs/depthcloud.1") <(grep -v '^\.TH' "$fresh") > /dev/null ||
  fail "docs/depthcloud.1 no longer matches --help: run bash scripts/make_manpage.sh"
diff <(grep -v '^\.TH' "$page") <(grep -v '^\.TH' "$fresh") > /dev/null ||
  fail "the installed page is not docs/depthcloud.1"

expected=(NAME SYNOPSIS DESCRIPTION)
while read -r c; do expected+=("DEPTHCLOUD ${c^^}"); done < <(
  "$tool" --help | sed -n -E 's/^(Usage|  or): +depthcloud ([a-z]+) .*/\2/p' | grep -v -x COMMAND | uniq)
while read -r s; do expected+=("${s^^}"); done < <(sed -n 's/^\[\([^]<>=]*\)\][[:space:]]*$/\1/p' "$root/docs/depthcloud.h2m")
# A section's text: the lines from its heading to the next heading.
section() { awk -v h="$1" '/^[A-Z]/ { on = ($0 == h); next } on && NF' "$rendered"; }
for s in "${expected[@]}"; do
  grep -q -x "$s" "$rendered" || fail "section $s does not render (man -l shows: $(grep '^[A-Z]' "$rendered" | tr '\n' '|'))"
  [ -n "$(section "$s")" ] || fail "section $s renders empty"
done
usages=$("$tool" --help | grep -c -E '^(Usage|  or): ')
synopsis=$(section SYNOPSIS | grep -c '^ *depthcloud ')
[ "$synopsis" -eq "$usages" ] || fail "SYNOPSIS has $synopsis lines, --help $usages Usage/or lines"
echo "manual page: ${#expected[@]} sections render, synopsis of $synopsis lines, matches --help"
