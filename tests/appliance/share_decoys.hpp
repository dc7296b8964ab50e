// Root's files outside every share that a share user would aim root's work
// at: a 0640 file standing for /etc/shadow, the 0755 /etc itself, a 0600
// secret and a root-only folder. Their modes, owners and contents are taken
// before the attack and checked after it.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "sandbox.hpp"

namespace kest::appliance {

class ShareDecoys {
public:
    static constexpr char kShadow[] = "/etc/shadow";
    static constexpr char kShadowText[] = "root:$6$decoy$hash:19000:0:99999:7:::\n";
    static constexpr char kEtc[] = "/etc";
    static constexpr char kRootOnly[] = "/root";
    static constexpr char kSecret[] = "/root/secret";
    static constexpr char kSecretText[] = "root's own secret\n";

    explicit ShareDecoys(Sandbox &sb) : sb_(sb) {
        sb_.write(kShadow, kShadowText, 0640, 0, 42);
        sb_.mkdir(kRootOnly, 0700);
        sb_.write(kSecret, kSecretText, 0600);
    }

    // One more file of root's (in the root-only folder, say) under a name
    // the share also holds, so that a followed link meets it.
    void add(const std::string &path, const std::string &content, mode_t mode = 0600) {
        sb_.write(path, content, mode);
        extra_.push_back(path);
    }

    // Every decoy as it is now: call once all are laid.
    void take() {
        taken_ = paths();
        seen_.clear();
        for (const std::string &p : taken_) seen_.push_back(look(p));
    }

    // Each decoy still there with the mode, owner and content it had.
    void expect_untouched() {
        const std::vector<std::string> &ps = taken_;
        ASSERT_FALSE(ps.empty()) << "take() first";
        for (std::size_t i = 0; i < ps.size(); ++i) {
            SCOPED_TRACE(ps[i]);
            const Seen now = look(ps[i]);
            EXPECT_EQ(now.exists, seen_[i].exists);
            EXPECT_EQ(now.mode, seen_[i].mode);
            EXPECT_EQ(now.uid, seen_[i].uid);
            EXPECT_EQ(now.gid, seen_[i].gid);
            EXPECT_EQ(now.content, seen_[i].content);
        }
    }

    // Whether text holds a decoy's content (a copy of it landed somewhere).
    bool leaked_into(const std::string &text) const {
        for (const Seen &s : seen_)
            if (!s.content.empty() && text.find(s.content) != std::string::npos) return true;
        return false;
    }

private:
    struct Seen {
        bool exists = false;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        std::string content;
    };
    std::vector<std::string> paths() const {
        std::vector<std::string> ps{kShadow, kEtc, kRootOnly, kSecret};
        ps.insert(ps.end(), extra_.begin(), extra_.end());
        return ps;
    }
    Seen look(const std::string &p) const {
        Seen s;
        s.exists = sb_.exists(p);
        if (!s.exists) return s;
        const struct stat st = sb_.lstat(p);
        s.mode = st.st_mode;
        s.uid = st.st_uid;
        s.gid = st.st_gid;
        if (S_ISREG(st.st_mode)) s.content = sb_.read(p);
        return s;
    }

    Sandbox &sb_;
    std::vector<std::string> extra_;
    std::vector<std::string> taken_;
    std::vector<Seen> seen_;
};

}  // namespace kest::appliance
