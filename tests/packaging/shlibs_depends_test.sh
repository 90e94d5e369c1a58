#!/usr/bin/env bash
# scripts/shlibs-depends.sh on a program of this machine linked against three
# small libraries, with hand-written shlibs and symbols files, against the
# Depends dpkg-shlibdeps gives for the same files: a library without symbol
# versions (its symbols file names them NAME@Base, as yaml-cpp's and
# pugixml's do), one with a version node, and one with a shlibs line alone.
#   bash tests/packaging/shlibs_depends_test.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "shlibs_depends_test: $*" >&2; exit 1; }

echo 'int fix_old(void) { return 1; } int fix_new(void) { return 2; }' > base.c
echo 'int fix_node(void) { return 3; }' > node.c
echo 'FIX_2 { global: fix_node; local: *; };' > node.map
echo 'int fix_plain(void) { return 4; }' > plain.c
cc -shared -fPIC -o libfixbase.so.1 -Wl,-soname,libfixbase.so.1 base.c
cc -shared -fPIC -o libfixnode.so.2 -Wl,-soname,libfixnode.so.2 -Wl,--version-script=node.map node.c
cc -shared -fPIC -o libfixplain.so.3 -Wl,-soname,libfixplain.so.3 plain.c
for l in fixbase.so.1 fixnode.so.2 fixplain.so.3; do ln -s "lib$l" "lib${l%.so.*}.so"; done
cat > program.c <<'EOF'
int fix_old(void);
int fix_new(void);
int fix_node(void);
int fix_plain(void);
int main(void) { return fix_old() + fix_new() + fix_node() + fix_plain(); }
EOF
cc -o program program.c -L. -lfixbase -lfixnode -lfixplain
cat > symbols <<'EOF'
libfixbase.so.1 libfixbase1 #MINVER#
 fix_new@Base 1.5
 fix_old@Base 1.0
libfixnode.so.2 libfixnode2 #MINVER#
* Build-Depends-Package: libfixnode-dev
 FIX_2@FIX_2 2.0
 fix_node@FIX_2 2.1
EOF
echo 'libfixplain 3 libfixplain3 (>= 3.2)' > shlibs

# dpkg-shlibdeps reads the same files as those of a package being built (-S).
mkdir -p pkg/DEBIAN pkg/usr/lib debian
cp symbols shlibs pkg/DEBIAN/
cp -P libfix* pkg/usr/lib/
printf 'Source: fix\n\nPackage: fix\nArchitecture: any\n' > debian/control
reference=$(dpkg-shlibdeps -O -xlibc6 -Spkg -lpkg/usr/lib program 2> /dev/null | sed -n 's/^shlibs:Depends=//p')
expected='libfixbase1 (>= 1.5), libfixnode2 (>= 2.1), libfixplain3 (>= 3.2)'
[ "$reference" = "$expected" ] || fail "dpkg-shlibdeps gives '$reference', not '$expected': the fixture is off"
depends=$(bash "$root/scripts/shlibs-depends.sh" shlibs symbols --own libc.so.6 program)
[ "$depends" = "$expected" ] || fail "Depends: '$depends', dpkg-shlibdeps: '$expected'"

# A library that neither file knows is an error, not a Depends without it.
if bash "$root/scripts/shlibs-depends.sh" shlibs /dev/null --own libc.so.6 program > /dev/null 2>&1; then
  fail "a library without shlibs or symbols was let through"
fi
echo "shlibs-depends: $depends"
