#!/bin/sh
# Installs the build tree into a scratch prefix and builds C programs against
# it with gcc and pkg-config alone: uses_<lib>.c for each library given.
# usage: check_pkgconfig.sh <build dir> <source dir> <extra flags> <lib>...
set -eu
build=$1 src=$2 extra=$3
shift 3
prefix=$(mktemp -d /tmp/kest-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for lib in "$@"; do
    pc=$(find "$prefix" -name "$lib.pc")
    test -n "$pc"
    export PKG_CONFIG_PATH=$(dirname "$pc")
    flags=$(pkg-config --cflags --libs "$lib")
    # shellcheck disable=SC2086
    gcc -std=c11 -Wall -Werror -x c "$src/uses_$lib.c" -o "$prefix/uses_$lib" $flags $extra
    libdir=$(pkg-config --variable=libdir "$lib")
    test -L "$libdir/lib$lib.so.1"
    LD_LIBRARY_PATH=$libdir "$prefix/uses_$lib"
done
