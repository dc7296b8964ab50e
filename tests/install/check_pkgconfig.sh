#!/bin/sh
# Installs the build tree into a scratch prefix and builds C programs against
# it with gcc and pkg-config alone: uses_<lib>.c for each library given.
# pkg-config sees the installed .pc files and no other: a user of the shared
# libraries needs no other package's, and gets only their -I, -L and -l
# flags. Then every installed header must compile alone, and all of them
# together, without a warning as C99 (strict, and with POSIX's names), as
# C11 and as C++20. The manual page names the version of the libraries.
# A tiny CMake project finds each library with find_package() alone and
# builds the same programs, and the README's sample program and project
# build and say what the README says they do. The build's test preset runs
# one test by label and name, as the README shows.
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
    # The README's form: a run path to the installed libraries, and no
    # LD_LIBRARY_PATH at the run.
    # shellcheck disable=SC2086
    gcc -std=c11 -x c "$src/uses_$lib.c" -o "$prefix/uses_$lib.rpath" $flags $extra -Wl,-rpath,"$libdir"
    env -u LD_LIBRARY_PATH "$prefix/uses_$lib.rpath" >/dev/null ||
        { echo "uses_$lib built with -Wl,-rpath,$libdir does not run alone" >&2; exit 1; }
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

# The CMake packages: each <lib>::<lib> alone brings its headers and
# libraries; the README's project is built beside them.
readme=$src/../../README.md
proj=$prefix/cmake-project
mkdir -p "$proj/readme"
awk '/^```c$/ { on = 1; next } /^```/ { on = 0 } on' "$readme" > "$proj/readme/prog.c"
awk '/^```cmake$/ { on = 1; next } /^```/ { on = 0 } on' "$readme" > "$proj/readme/CMakeLists.txt"
grep -q 'int main' "$proj/readme/prog.c" && grep -q 'find_package' "$proj/readme/CMakeLists.txt" ||
    { echo "README.md has no C sample or no CMake sample" >&2; exit 1; }
{
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(uses C)"
    for lib in "$@"; do
        cp "$src/uses_$lib.c" "$proj/"
        echo "find_package($lib $(pkg-config --modversion kestcore) EXACT REQUIRED)"
        echo "add_executable(uses_$lib uses_$lib.c)"
        echo "target_link_libraries(uses_$lib PRIVATE $lib::$lib)"
    done
    echo "add_subdirectory(readme)"
} > "$proj/CMakeLists.txt"
cmake -S "$proj" -B "$proj/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror $extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$proj/configure.log" 2>&1 ||
    { cat "$proj/configure.log" >&2; exit 1; }
cmake --build "$proj/build" >"$proj/build.log" 2>&1 || { cat "$proj/build.log" >&2; exit 1; }
# The package's run path and the libraries' own: no LD_LIBRARY_PATH.
for lib in "$@"; do env -u LD_LIBRARY_PATH "$proj/build/uses_$lib" >/dev/null; done
prog=$proj/build/readme/prog
out=$("$prog" /volume2/share) && test "$out" = "/volume2/share: volume 2, internal: yes" ||
    { echo "README's sample on a volume path: $out" >&2; exit 1; }
rc=0
out=$("$prog" /srv/data) || rc=$?
test "$rc" -eq 1 && test "$out" = "/srv/data: not a volume path" ||
    { echo "README's sample on /srv/data (exit $rc): $out" >&2; exit 1; }

# One test of this build by label and name, through its preset when the
# build is a preset's.
preset=$(basename "$build")
if [ "$(readlink -f "$build")" = "$(readlink -f "$src/../../build/$preset")" ] &&
    (cd "$src/../.." && ctest --list-presets) | grep -q "^ *\"$preset\""; then
    listed=$(cd "$src/../.." && ctest --preset "$preset" -N -L unit -R '^install_pkgconfig$')
    echo "$listed" | grep -q '^Total Tests: 1$' ||
        { echo "ctest --preset $preset -L unit -R ^install_pkgconfig\$ lists: $listed" >&2; exit 1; }
fi

man=$(find "$prefix" -name updater.8)
if [ -n "$man" ]; then
    version=$(pkg-config --modversion kestcore)
    grep -q "^\.TH UPDATER 8 \"[^\"]*\" \"KOS $version\"" "$man" ||
        { echo "updater.8 does not name version $version" >&2; exit 1; }
fi
