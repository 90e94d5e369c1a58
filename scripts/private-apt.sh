#!/usr/bin/env bash
# A private apt setup under DIR: its own lists, cache and an empty status
# file, with the machine's Debian sources (whichever format it writes them in)
# as binary or as source entries. Nothing under /etc/apt changes and nothing
# is installed; apt-get run with APT_CONFIG=DIR/apt.conf only downloads.
#   bash scripts/private-apt.sh DIR deb|deb-src [ARCHITECTURE]
set -euo pipefail
dir=$1
kind=$2
arch=${3:-}
fail() { echo "private-apt: $*" >&2; exit 1; }
case $kind in deb | deb-src) ;; *) fail "the kind is deb or deb-src, not '$kind'" ;; esac

rm -rf "$dir"
mkdir -p "$dir"/{lists/partial,cache/archives/partial,etc/apt.conf.d,etc/preferences.d,etc/sources.list.d,log}
: > "$dir/status"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # The Debian binary entries, as KIND, for every architecture.
  awk -v kind="$kind" 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
         sub(/Types:[^\n]*/, "Types: " kind); sub(/\nArchitectures:[^\n]*/, ""); print }' "$f"
done > "$dir/etc/sources.list.d/debian.sources"
if [ -f /etc/apt/sources.list ]; then
  # An arch= option would keep other architectures out; signed-by= and the rest stay.
  sed -n "/^deb .*debian/ { s/arch=[^] ]* *//; s/ \\[ *\\]//; s/^deb /$kind /; p }" /etc/apt/sources.list > "$dir/etc/sources.list"
else
  : > "$dir/etc/sources.list"
fi
[ -s "$dir/etc/sources.list.d/debian.sources" ] || [ -s "$dir/etc/sources.list" ] ||
  fail "no Debian package source in /etc/apt"
{
  if [ -n "$arch" ]; then
    echo "APT::Architecture \"$arch\";"
    echo "APT::Architectures { \"$arch\"; };"
  fi
  cat <<CONF
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Acquire::Languages "none";
Dir::State "$dir";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
Dir::Etc "$dir/etc";
Dir::Etc::Parts "$dir/etc/apt.conf.d";
Dir::Etc::Trusted "/etc/apt/trusted.gpg";
Dir::Etc::TrustedParts "/etc/apt/trusted.gpg.d";
Dir::Log "$dir/log";
CONF
} > "$dir/apt.conf"
APT_CONFIG="$dir/apt.conf" apt-get -q update > "$dir/update.log" 2>&1 ||
  { cat "$dir/update.log"; fail "apt-get update failed"; }
