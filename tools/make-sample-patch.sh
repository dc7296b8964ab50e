#!/bin/sh
# Builds a small but complete update patch: kernel and ramdisk images, the
# root file system archive, packages, the index database, the updater itself,
# the VERSION file with the measured sizes, and the checksum list over all of
# them in the form the updater verifies.
#
# usage: make-sample-patch.sh <updater binary> <output directory>
#        make-sample-patch.sh --list <directory> <file>...
# The second form prints the checksum lines of files already there (as a boot
# partition keeps them: no totals line).
set -eu

usage() {
    echo "usage: $0 <updater binary> <output directory>" >&2
    echo "       $0 --list <directory> <file>..." >&2
    exit 2
}

# Same bytes on every run: fixed owner, order and time stamps.
tar_c() { tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@1700000000 -cf - "$@"; }
size_of() { stat -c %s "$1"; }
kb() { echo $(( ($1 + 1023) / 1024 )); }

# A checksum line for the file <dir>/<name>: the POSIX CRC and size from
# cksum, the sample offset plus the size, and the sum of the four bytes at
# the sample offset (the middle of the file, kept four bytes from the end).
line() {
    f=$1/$2
    size=$(size_of "$f")
    crc=$(cksum < "$f")
    crc=${crc%% *}
    if [ "$size" -eq 0 ]; then
        echo "$crc 0 $2 0 2767"
        return
    fi
    if [ "$size" -lt 4 ]; then
        at=0 n=$size
    else
        at=$((size / 2)) n=4
        [ $((at + 4)) -le "$size" ] || at=$((size - 4))
    fi
    sample=0
    for b in $(od -An -v -tu1 -j "$at" -N "$n" "$f"); do sample=$((sample + b)); done
    echo "$crc $size $2 $((at + size)) $sample"
}

# "#Kestcksum <sizes> <offset fields> <samples>" over the lines on stdin.
totals() {
    s=0 o=0 m=0
    while read -r _crc size _name off sample; do
        s=$((s + size)) o=$((o + off)) m=$((m + sample))
    done
    echo "#Kestcksum $s $o $m"
}

if [ "${1:-}" = --list ]; then
    [ $# -ge 3 ] || usage
    dir=$2
    shift 2
    for name in "$@"; do line "$dir" "$name"; done
    exit 0
fi

[ $# -eq 2 ] || usage
updater=$1
out=$2
src=$(cd "$(dirname "$0")" && pwd)/sample-patch
[ -f "$src/VERSION" ] || { echo "$0: no $src/VERSION" >&2; exit 1; }
[ -f "$updater" ] || { echo "$0: no updater at $updater" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$out/packages"

version=$(sed -n 's/^buildnumber="\(.*\)"$/\1/p' "$src/VERSION")

# The kernel: a small header and a compressed payload.
{ printf 'KEST zImage 6.2-%s\n' "$version"; seq 1 30000 | gzip -9n; } > "$out/zImage"

# The ramdisk: a gzip of a tar of a minimal early user space.
mkdir -p "$work/rd/etc" "$work/rd/dev" "$work/rd/proc" "$work/rd/sys"
printf '#!/bin/sh\nmount -t proc proc /proc\nexec /sbin/init\n' > "$work/rd/init"
printf 'build=%s\n' "$version" > "$work/rd/etc/rd.conf"
chmod 0755 "$work/rd/init"
(cd "$work/rd" && tar_c dev etc init proc sys) | gzip -9n > "$out/rd.gz"

# What the boot loader checks before it starts the kernel and the ramdisk.
{ line "$out" zImage; line "$out" rd.gz; } > "$out/grub_cksum.kest"

# The new root file system, unpacked onto the system partition at the next start.
r=$work/root
mkdir -p "$r/bin" "$r/sbin" "$r/etc" "$r/etc.defaults" "$r/lib/modules" "$r/var/log" \
         "$r/usr/kest/bin" "$r/usr/kest/etc" "$r/usr/kest/share/doc"
grep -v 'size=' "$src/VERSION" > "$r/etc.defaults/VERSION"
printf 'unique="kest_x86_q4"\nsupport_raid="yes"\n' > "$r/etc.defaults/kestinfo.conf"
printf 'kestnas\n' > "$r/etc/hostname"
printf '/dev/md0 / ext4 defaults 0 0\nnone /proc proc defaults 0 0\n' > "$r/etc/fstab"
printf '#!/bin/sh\necho "KOS 6.2-%s"\n' "$version" > "$r/bin/kestversion"
printf '#!/bin/sh\necho "lvm: sample"\n' > "$r/sbin/lvm"
printf '#!/bin/sh\necho "spacetool: sample"\n' > "$r/usr/kest/bin/spacetool"
printf 'dm-mod sample module\n' > "$r/lib/modules/dm-mod.ko"
printf 'upnp_enabled="no"\n' > "$r/usr/kest/etc/manutil.conf"
seq -f 'release note line %g' 1 4000 > "$r/usr/kest/share/doc/NOTES"
chmod 0755 "$r/bin/kestversion" "$r/sbin/lvm" "$r/usr/kest/bin/spacetool"
(cd "$r" && tar_c bin etc etc.defaults lib sbin usr var) > "$work/hda1.tar"
xz -T1 -c "$work/hda1.tar" > "$out/hda1.tgz"

# Two packages, each a tar of its description and payload.
package() {
    p=$work/pkg/$1
    mkdir -p "$p/payload"
    printf 'package="%s"\nversion="%s"\narch="x86_64"\n' "$1" "$2" > "$p/INFO"
    seq -f "$1 file %g" 1 "$3" > "$p/payload/data.txt"
    (cd "$p/payload" && tar_c data.txt) | gzip -9n > "$p/package.tgz"
    (cd "$p" && tar_c INFO package.tgz) > "$out/packages/$1-$2.spk"
}
package NoteStation 2.1 2000
package AudioPlayer 1.4 500

# The file index database.
mkdir -p "$work/indexdb/photo" "$work/indexdb/music"
seq -f 'photo %g' 1 300 > "$work/indexdb/photo/index"
seq -f 'music %g' 1 200 > "$work/indexdb/music/index"
(cd "$work" && tar_c indexdb) > "$work/indexdb.tar"
gzip -9n -c "$work/indexdb.tar" > "$out/indexdb.tgz"

# VERSION with the unpacked sizes in KB; the updater checks room for them
# and reports the extraction's progress against extractsize.
packages=0
for f in "$out"/packages/*.spk; do packages=$((packages + $(size_of "$f"))); done
sed -e "s/^extractsize=.*/extractsize=\"$(kb "$(size_of "$work/hda1.tar")")\"/" \
    -e "s/^packageextractsize=.*/packageextractsize=\"$(kb "$packages")\"/" \
    -e "s/^indexdbextractsize=.*/indexdbextractsize=\"$(kb "$(size_of "$work/indexdb.tar")")\"/" \
    "$src/VERSION" > "$out/VERSION"

cp -f "$updater" "$out/updater"
chmod 0755 "$out/updater"

# The list names every file the patch carries.
list=$work/list
for name in zImage rd.gz grub_cksum.kest hda1.tgz updater VERSION indexdb.tgz; do
    line "$out" "$name"
done > "$list"
for f in "$out"/packages/*.spk; do line "$out" "packages/${f##*/}"; done >> "$list"
{ cat "$list"; totals < "$list"; } > "$out/checksum.kest"
