// The encryption tools of the share operations' tests: a mount tool that
// reads the passphrase and binds the lower directory on the share folder,
// the real unmount behind the LVM tests' wrapper, and passphrase tools
// writing key files of the appliance tools' sizes.
#pragma once

#include <string>

#include "lvm_fixture.hpp"
#include "sandbox_fixture.hpp"

namespace kest::share_test {

inline constexpr char kEncDir[] = "/usr/kest/etc/.encrypt";
inline constexpr char kMount[] = "/usr/kest/sbin/mount.ecryptfs";
inline constexpr char kWrap[] = "/usr/kest/sbin/ecryptfs-wrap-passphrase";
inline constexpr char kUnwrap[] = "/usr/kest/sbin/ecryptfs-unwrap-passphrase";
inline constexpr char kRewrap[] = "/usr/kest/sbin/ecryptfs-rewrap-passphrase";
inline constexpr char kKeyctl[] = "/usr/kest/sbin/keyctl";
inline constexpr char kPass[] = "pass word";

// Script pieces: t, the last 8 bytes of the wrapping passphrase $w; the key
// file $1 zero-padded to 32 or 64 bytes.
inline constexpr char kTag[] = "t=$(printf %s \"$w\" | tail -c 8); ";
inline constexpr char kPad[] =
    "n=$(wc -c < \"$1\"); if [ \"$n\" -le 32 ]; then truncate -s 32 \"$1\"; else truncate -s 64 \"$1\"; fi";

inline kest::appliance::StandIn scripted(const std::string &script) {
    kest::appliance::StandIn s;
    s.script = script;
    return s;
}

inline kest::appliance::StandIn exiting(int code) {
    kest::appliance::StandIn s;
    s.exit_code = code;
    return s;
}

// The key folder, the mount tool (refusing options that do not pass the
// passphrase on descriptor 0; what it read kept in /tmp/mount.pass), keyctl
// and a real unmount.
inline void encryption_tools(kest::appliance::Sandbox &sb) {
    sb.mkdir("/usr/kest/sbin");
    sb.mkdir(kEncDir, 0700);
    sb.standin(kMount, scripted("case \"$4\" in *passphrase_passwd_fd=0,*) ;; *) exit 2;; esac; "
                                "cat > /tmp/mount.pass; exec /bin/mount --bind \"$1\" \"$2\""));
    sb.standin(kKeyctl);
    kest::lvm_test::umount_wrapper(sb);
}

// Key files hold t and the value, padded; what the wrap tool read is kept
// in /tmp/wrap.in, and /tmp/rewrap.fail makes the rewrap tool fail.
inline void sized_key_tools(kest::appliance::Sandbox &sb) {
    const std::string check =
        "{ IFS= read -r f; IFS= read -r v; } < \"$1\" || exit 1; [ \"$t\" = \"$f\" ] || exit 1; ";
    sb.standin(kWrap, scripted(std::string("IFS= read -r c; IFS= read -r w; ") +
                               "printf '%s\\n%s\\n' \"$c\" \"$w\" >> /tmp/wrap.in; " + kTag +
                               "printf '%s\\n%s\\n' \"$t\" \"$c\" > \"$1\"; " + kPad));
    sb.standin(kUnwrap,
               scripted(std::string("IFS= read -r w; ") + kTag + check + "printf 'Passphrase: \\n%s\\n' \"$v\""));
    sb.standin(kRewrap, scripted("[ -e /tmp/rewrap.fail ] && exit 1; IFS= read -r w; IFS= read -r n; " +
                                 std::string(kTag) + check + "w=$n; " + kTag +
                                 "printf '%s\\n%s\\n' \"$t\" \"$v\" > \"$1\"; " + kPad));
}

}  // namespace kest::share_test
