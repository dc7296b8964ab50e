#!/bin/sh
# Installs the build tree into a scratch prefix and builds a C program against
# it with gcc and pkg-config alone.
set -eu
build=$1 src=$2 extra=${3:-}
prefix=$(mktemp -d /tmp/kest-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name kestcore.pc)
test -n "$pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs kestcore)
# shellcheck disable=SC2086
gcc -std=c11 -Wall -Werror -x c "$src" -o "$prefix/uses_kestcore" $flags $extra
libdir=$(pkg-config --variable=libdir kestcore)
test -L "$libdir/libkestcore.so.1"
LD_LIBRARY_PATH=$libdir "$prefix/uses_kestcore"
