#!/bin/sh
# Checks an installed glowtrix-sim the way a fresh machine gets it:
#   scripts/check-install.sh --deb build/host/package/glowtrix_*.deb
#       unpacks the Debian package into a temporary root (the files dpkg would
#       install), checks that it names the libraries the simulator needs and
#       runs its simulator on its own images;
#   scripts/check-install.sh --prefix DIR
#       the same for `make install PREFIX=DIR`;
#   scripts/check-install.sh --build BUILD_DIR
#       installs that build into a temporary prefix and checks it.
set -eu
fail() { echo "check-install: $*" >&2; exit 1; }

case "${1:-}" in
--deb)
    deb=$2
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$deb" "$root"
    prefix=$root/usr
    version=$(dpkg-deb -f "$deb" Version)
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libunicorn libelf libstdc++ libc6; do
        echo "$depends" | grep -q "$lib" || fail "the package does not depend on $lib: $depends"
    done
    # Every dependency is an installable package of this distribution.
    for pkg in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
        apt-cache show "$pkg" >/dev/null 2>&1 || fail "no Debian package $pkg"
    done
    ;;
--prefix)
    prefix=$2
    version=
    ;;
--build)
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$2" --prefix "$prefix" >/dev/null
    version=
    ;;
*)
    fail "usage: $0 --deb FILE | --prefix DIR | --build BUILD_DIR"
    ;;
esac

sim=$prefix/bin/glowtrix-sim
share=$prefix/share/glowtrix
[ -x "$sim" ] || fail "no $sim"
for image in glowtrix console ticker serial_irq; do
    [ -f "$share/firmware/$image.elf" ] || fail "no $share/firmware/$image.elf"
done
[ -f "$share/firmware/glowtrix-board.svd" ] || fail "no $share/firmware/glowtrix-board.svd"
if ldd "$sim" | grep -q "not found"; then fail "$(ldd "$sim")"; fi
v=$("$sim" --version)
[ -z "$version" ] || [ "$v" = "glowtrix-sim $version" ] || fail "--version says '$v', the package is $version"

# An image by name alone comes from share/glowtrix/firmware.
out=$("$sim" --fast --seconds 0.05 glowtrix.elf </dev/null 2>&1) || fail "$out"
echo "$out" | grep -q "Welcome to Glowtrix!" || fail "no greeting: $out"
echo "$out" | grep -q "$share/firmware/glowtrix.elf on the" || fail "not the installed image: $out"
out=$(printf 'dec 4660\r' | "$sim" --fast --seconds 0.3 "$share/firmware/console.elf" 2>&1) || fail "$out"
echo "$out" | grep -q "0x00001234" || fail "the console did not answer: $out"
# The installed SVD file is the one this simulator writes.
svd=$(mktemp)
"$sim" --write-svd "$svd" || fail "--write-svd failed"
cmp -s "$svd" "$share/firmware/glowtrix-board.svd" || { rm -f "$svd"; fail "the installed SVD file is not the simulator's"; }
rm -f "$svd"
echo "check-install: $sim $v runs its images"
