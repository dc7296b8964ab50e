#!/bin/sh
# Installs the build tree into a scratch prefix and builds C programs against
# it with gcc and pkg-config alone: uses_<lib>.c for each library given. Then
# the public headers must compile as C++ too, each alone and all together,
# without a warning: kestcore.h and every module header installed under
# include/kestsdk.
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
    PKG_CONFIG_PATH=$(dirname "$pc")
    export PKG_CONFIG_PATH
    flags=$(pkg-config --cflags --libs "$lib")
    # shellcheck disable=SC2086
    gcc -std=c11 -Wall -Werror -x c "$src/uses_$lib.c" -o "$prefix/uses_$lib" $flags $extra
    libdir=$(pkg-config --variable=libdir "$lib")
    test -L "$libdir/lib$lib.so.1"
    LD_LIBRARY_PATH=$libdir "$prefix/uses_$lib"
done

headers=
for lib in "$@"; do
    case $lib in
    kestcore) headers="$headers kestcore.h" ;;
    *)
        for h in "$(pkg-config --variable=includedir "$lib")/$lib"/*.h; do
            test -f "$h"
            headers="$headers ${h##*/}"
        done
        ;;
    esac
done
cxxflags=$(pkg-config --cflags "$@")
check_cxx() {
    name=$1
    shift
    for h in "$@"; do echo "#include <$h>"; done > "$prefix/$name.cpp"
    echo "int main() { return 0; }" >> "$prefix/$name.cpp"
    # shellcheck disable=SC2086
    g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only $cxxflags "$prefix/$name.cpp"
}
for h in $headers; do check_cxx "alone_${h%.h}" "$h"; done
# shellcheck disable=SC2086
check_cxx together $headers
