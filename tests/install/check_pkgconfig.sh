#!/bin/sh
# Installs the build tree into a scratch prefix and builds C programs against
# it with gcc and pkg-config alone: uses_<lib>.c for each library given.
# pkg-config sees the installed .pc files and no other: a user of the shared
# libraries needs no other package's, and gets only their -I, -L and -l
# flags. Then every installed header must compile alone, and all of them
# together, without a warning as C99 (strict, and with POSIX's names), as
# C11 and as C++20. The manual page names the version of the libraries.
# usage: check_pkgconfig.sh <build dir> <source dir> <extra flags> <lib>...
set -eu
build=$1 src=$2 extra=$3
shift 3
prefix=$(mktemp -d /tmp/kest-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
root=$(readlink -f "$prefix")
pcdir=$(dirname "$(find "$prefix" -name kestcore.pc)")
PKG_CONFIG_LIBDIR=$pcdir
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
for lib in "$@"; do
    test -f "$pcdir/$lib.pc"
    flags=$(pkg-config --cflags --libs "$lib")
    for f in $flags; do
        case $f in
        -I* | -L*) case $(readlink -f "${f#-?}") in "$root"/*) continue ;; esac ;;
        -lkest*) continue ;;
        esac
        echo "$lib.pc: $f is not a flag of the installed tree" >&2
        exit 1
    done
    # shellcheck disable=SC2086
    gcc -std=c11 -Wall -Wextra -Wpedantic -Werror -x c "$src/uses_$lib.c" -o "$prefix/uses_$lib" $flags $extra
    libdir=$(pkg-config --variable=libdir "$lib")
    test -L "$libdir/lib$lib.so.1"
    LD_LIBRARY_PATH=$libdir "$prefix/uses_$lib"
done

headers=
for lib in "$@"; do
    dir=$(pkg-config --variable=includedir "$lib")
    case $lib in
    kestcore)
        headers="$headers kestcore.h"
        for h in "$dir"/kestcore/*.h; do headers="$headers kestcore/${h##*/}"; done
        ;;
    *)
        for h in "$dir/$lib"/*.h; do
            test -f "$h"
            headers="$headers ${h##*/}"
        done
        ;;
    esac
done
cflags=$(pkg-config --cflags "$@")
# <name> <compiler and language flags>: each header alone, then all of them.
check() {
    name=$1
    shift
    for h in $headers; do
        printf '#include <%s>\nint main(void) { return 0; }\n' "$h" > "$prefix/$name.alone"
        # shellcheck disable=SC2086
        "$@" -Wall -Wextra -Wpedantic -Werror -fsyntax-only $cflags "$prefix/$name.alone" ||
            { echo "$h does not compile alone ($name)" >&2; exit 1; }
    done
    for h in $headers; do echo "#include <$h>"; done > "$prefix/$name.together"
    echo "int main(void) { return 0; }" >> "$prefix/$name.together"
    # shellcheck disable=SC2086
    "$@" -Wall -Wextra -Wpedantic -Werror -fsyntax-only $cflags "$prefix/$name.together" ||
        { echo "the headers do not compile together ($name)" >&2; exit 1; }
}
check c99 gcc -x c -std=c99
check c99-posix gcc -x c -std=c99 -D_POSIX_C_SOURCE=200809L
check c11 gcc -x c -std=c11
check c++20 g++ -x c++ -std=c++20

man=$(find "$prefix" -name updater.8)
if [ -n "$man" ]; then
    version=$(pkg-config --modversion kestcore)
    grep -q "^\.TH UPDATER 8 \"[^\"]*\" \"KOS $version\"" "$man" ||
        { echo "updater.8 does not name version $version" >&2; exit 1; }
fi
