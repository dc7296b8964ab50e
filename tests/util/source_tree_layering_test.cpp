// The parts of the tree, the SDK's modules among them, stand in floors that
// build one way, in what they include and in what their built objects call.
//
// Each module's build file (sdk/<module>/CMakeLists.txt) names the modules it
// stands on (DEPS) and the private headers it gives the modules above it
// (EXPORTS). A module may include the public and the exported headers of its
// DEPS closure, and no other module's header; the DEPS never form a cycle;
// docs/ARCHITECTURE.md's floors table says the same as the build files.
//
// The other parts of the tree stand the same way: the toolkit and the
// platform (the kernel's calls and their stand-ins) on nothing of the
// project, the core on those two, every module on the core, the scheduler
// on the core and the modules its build file names, the updater on all of
// them. A part that is no module sees only public headers of the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrun.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

struct Module {
    std::vector<std::string> deps;
    std::vector<std::string> exports;
};
using Modules = std::map<std::string, Module>;

// The kest_sdk_module(...) call of a module's build file: its name, DEPS,
// and EXPORTS ("" for the name when there is none).
std::string parse_module(const std::string &cmake, Module &out) {
    static const std::regex call(R"(kest_sdk_module\(([^)]*)\))");
    std::smatch m;
    std::string text = cmake;
    // Comment lines may mention the call; only code counts.
    text = std::regex_replace(text, std::regex("#[^\n]*"), "");
    if (!std::regex_search(text, m, call)) return "";
    std::istringstream words(m[1].str());
    std::string name, w;
    words >> name;
    std::vector<std::string> *into = nullptr;
    while (words >> w) {
        if (w == "DEPS") into = &out.deps;
        else if (w == "EXPORTS") into = &out.exports;
        else if (into) into->push_back(w);
    }
    return name;
}

Modules sdk_modules() {
    Modules mods;
    for (const auto &entry : fs::directory_iterator(kRoot / "sdk")) {
        if (!fs::is_regular_file(entry.path() / "CMakeLists.txt")) continue;
        Module mod;
        const std::string name = parse_module(slurp(entry.path() / "CMakeLists.txt"), mod);
        EXPECT_EQ(name, entry.path().filename().string()) << "the build file of sdk/" << entry.path().filename();
        mods[name] = mod;
    }
    return mods;
}

// What module m stands on, directly or through others.
std::set<std::string> deps_closure(const Modules &mods, const std::string &m) {
    std::set<std::string> seen;
    std::vector<std::string> todo{m};
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        const auto it = mods.find(at);
        if (it == mods.end()) continue;
        for (const std::string &d : it->second.deps)
            if (seen.insert(d).second) todo.push_back(d);
    }
    return seen;
}

// "a -> b -> a" for the first DEPS cycle found, or "".
std::string deps_cycle(const Modules &mods) {
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    std::function<bool(const std::string &)> visit = [&](const std::string &m) {
        state[m] = 1;
        path.push_back(m);
        const auto it = mods.find(m);
        if (it != mods.end())
            for (const std::string &d : it->second.deps) {
                if (state[d] == 1) {
                    auto from = std::find(path.begin(), path.end(), d);
                    for (; from != path.end(); ++from) found += *from + " -> ";
                    found += d;
                    return true;
                }
                if (state[d] == 0 && visit(d)) return true;
            }
        path.pop_back();
        state[m] = 2;
        return false;
    };
    for (const auto &[m, mod] : mods)
        if (state[m] == 0 && visit(m)) break;
    return found;
}

// A module's floor: 0 on nothing, else one above the highest it stands on
// (-1 on a cycle).
int floor_of(const Modules &mods, const std::string &m) {
    std::map<std::string, int> memo;  // -2 while on the path
    std::function<int(const std::string &)> at = [&](const std::string &x) {
        const auto known = memo.find(x);
        if (known != memo.end()) return known->second == -2 ? -1 : known->second;
        memo[x] = -2;
        int f = 0;
        const auto it = mods.find(x);
        if (it != mods.end())
            for (const std::string &d : it->second.deps) {
                const int below = at(d);
                if (below < 0) return memo[x] = -1;
                f = std::max(f, below + 1);
            }
        return memo[x] = f;
    };
    return at(m);
}

// The parts of the tree that are no module of the SDK.
const std::set<std::string> kOtherParts = {"toolkit", "platform", "core", "sched", "updater"};

// A header (by file name) of a module or another part, and whether it is a
// public one.
struct Owner {
    std::string module;
    bool is_public;
};
using Owners = std::multimap<std::string, Owner>;

// "file:line includes header (module)" for every include in text, of part
// m's file rel, of a header m may not see. A module's public header may
// include the public header of a module standing on it, to go on offering
// the names that moved up there, where its condition asks whether that
// header can be seen (__has_include): a module below builds without it.
void include_faults(const Modules &mods, const Owners &owners, const std::string &m, const std::string &rel,
                    const std::string &text, std::vector<std::string> &found) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    static const std::regex seen(R"(^\s*#\s*(el)?if\b.*__has_include\s*\(\s*[<"]([^>"]+)[>"]\s*\))");
    const std::set<std::string> below = deps_closure(mods, m);
    const bool public_header = fs::path(rel).parent_path().filename() == "include";
    std::set<std::string> if_seen;
    {
        std::istringstream lines(text);
        std::smatch hit;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_search(line, hit, seen)) if_seen.insert(hit[2].str());
    }
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        std::smatch hit;
        if (!std::regex_search(line, hit, include)) continue;
        // By its file name, or as spelled (a public header of a part that is
        // no module: "kestcore/stat.h", never <sys/stat.h>).
        std::vector<Owners::const_iterator> known;
        for (const std::string &key : {fs::path(hit[1].str()).filename().string(), hit[1].str()})
            for (auto [at, end] = owners.equal_range(key); at != end; ++at)
                if (std::find(known.begin(), known.end(), at) == known.end()) known.push_back(at);
        // Two parts may each have a private header of one name: its own is meant.
        if (known.empty() || std::any_of(known.begin(), known.end(), [&](auto o) { return o->second.module == m; }))
            continue;
        const auto owner = known.front();
        const std::string &o = owner->second.module;
        if (owner->second.is_public && below.count(o)) continue;
        if (public_header && owner->second.is_public && if_seen.count(hit[1].str()) && !kOtherParts.count(m) &&
            !kOtherParts.count(o) && deps_closure(mods, o).count(m))
            continue;
        const auto from = mods.find(o);
        const bool exported = from != mods.end() && std::find(from->second.exports.begin(), from->second.exports.end(),
                                                              owner->first) != from->second.exports.end();
        if (!owner->second.is_public && exported && below.count(o) && !kOtherParts.count(m) &&
            hit[1].str().find('/') == std::string::npos)
            continue;
        found.push_back(rel + ":" + std::to_string(n) + " includes " + hit[1].str() + " (" + o + ")");
    }
}

std::map<std::string, Owner> sdk_headers() {
    std::map<std::string, Owner> owners;
    for (const auto &entry : fs::recursive_directory_iterator(kRoot / "sdk")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".hpp")) continue;
        const fs::path rel = fs::relative(entry.path(), kRoot / "sdk");
        const std::string name = entry.path().filename().string();
        const Owner o{rel.begin()->string(), entry.path().parent_path().filename() == "include"};
        const auto [it, fresh] = owners.emplace(name, o);
        EXPECT_TRUE(fresh) << name << " in both " << it->second.module << " and " << o.module;
    }
    return owners;
}

// The part a file of the tree (relative to the root) belongs to.
std::string part_of(const fs::path &rel) {
    const std::string top = rel.begin()->string();
    if (top == "util") return "toolkit";
    if (top == "sdk") return std::next(rel.begin())->string();
    return top;
}

// The SDK modules a build file gives the scheduler's objects: those its
// kestsched_obj links.
std::vector<std::string> sched_module_uses(const std::string &cmake) {
    static const std::regex call(R"(target_link_libraries\(kestsched_obj([^)]*)\))");
    static const std::regex module(R"(\bkestsdk_([a-z0-9]+)\b)");
    const std::string text = std::regex_replace(cmake, std::regex("#[^\n]*"), "");
    std::vector<std::string> uses;
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::string args = (*it)[1].str();
        for (std::sregex_iterator w(args.begin(), args.end(), module); w != end; ++w) uses.push_back((*w)[1].str());
    }
    return uses;
}

// Every part of the tree with what it stands on, from the modules' DEPS and
// the scheduler's named modules.
Modules tree_parts(const Modules &sdk, const std::vector<std::string> &schedUses) {
    Modules parts = sdk;
    Module updater{{"core", "sched"}, {}};
    for (auto &[m, mod] : parts) {
        mod.deps.push_back("core");
        updater.deps.push_back(m);
    }
    parts["toolkit"] = {};
    parts["platform"] = {};
    parts["core"] = {{"toolkit", "platform"}, {}};
    parts["sched"] = {{"core"}, {}};
    for (const std::string &m : schedUses) parts["sched"].deps.push_back(m);
    parts["updater"] = updater;
    return parts;
}

Modules tree_parts() {
    return tree_parts(sdk_modules(), sched_module_uses(slurp(kRoot / "sched" / "CMakeLists.txt")));
}

// The headers of every part: the modules' (one file name each), and those
// of the other parts, the public ones (in the part's include folder) as
// their includes spell them, the private ones by file name.
Owners tree_headers() {
    Owners owners;
    for (const auto &[name, o] : sdk_headers()) owners.emplace(name, o);
    for (const char *top : {"util", "platform", "core", "sched", "updater"}) {
        for (const auto &entry : fs::recursive_directory_iterator(kRoot / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".hpp")) continue;
            const fs::path rel = fs::relative(entry.path(), kRoot);
            if (std::next(rel.begin())->string() == "include")
                owners.emplace(fs::relative(entry.path(), kRoot / top / "include").string(), Owner{part_of(rel), true});
            else
                owners.emplace(entry.path().filename().string(), Owner{part_of(rel), false});
        }
    }
    return owners;
}

// The floors table of docs/ARCHITECTURE.md: module -> (floor, uses).
struct Row {
    int floor = -1;
    std::vector<std::string> uses;
};
std::map<std::string, Row> floors_table(const std::string &doc) {
    std::map<std::string, Row> rows;
    const std::size_t at = doc.find("### The floors of the SDK");
    if (at == std::string::npos) return rows;
    std::istringstream lines(doc.substr(at));
    static const std::regex row(R"(^\|\s*([a-z0-9]+)\s*\|\s*([0-9]+)\s*\|([^|]*)\|\s*$)");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) break;
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        Row r;
        r.floor = std::stoi(m[2].str());
        std::istringstream uses(m[3].str());
        for (std::string w; uses >> w;) r.uses.push_back(w);
        rows[m[1].str()] = r;
    }
    return rows;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Layering, TheCheckSeesUpwardIncludesAndCycles) {
    // hw at the bottom, disk on it, share on disk, index on share. hw gives
    // those above it hw_run.h.
    const Modules mods{{"hw", {{}, {"hw_run.h"}}},
                       {"disk", {{"hw"}, {}}},
                       {"share", {{"disk"}, {}}},
                       {"index", {{"share"}, {}}}};
    const Owners owners{{"kesthw.h", {"hw", true}},       {"kestdisk.h", {"disk", true}},
                                              {"kestshare.h", {"share", true}}, {"kestindex.h", {"index", true}},
                                              {"hw_internal.h", {"hw", false}}, {"share_internal.h", {"share", false}},
                                              {"hw_run.h", {"hw", false}}};
    struct Case {
        const char *module, *text;
        bool fault;
    };
    const Case cases[] = {
        {"disk", "#include \"kesthw.h\"\n", false},         // its DEPS
        {"share", "#include \"kesthw.h\"\n", false},        // through disk
        {"share", "#include <kestindex.h>\n", true},        // above it
        {"share", "#include \"share_internal.h\"\n", false},  // its own
        {"hw", "#include \"kestdisk.h\"\n", true},          // upward
        {"disk", "  #  include \"kestshare.h\"\n", true},
        {"disk", "#include \"kestsdk/kestindex.h\"\n", true},
        {"index", "#include \"share/share_internal.h\"\n", true},  // another module's private header
        {"disk", "#include \"hw_internal.h\"\n", true},
        {"disk", "#include \"hw_run.h\"\n", false},  // exported
        {"index", "#include \"hw_run.h\"\n", false},  // exported, through share and disk
        {"disk", "#include \"hw/hw_run.h\"\n", true},  // only as the build file gives it
        {"zone", "#include \"hw_run.h\"\n", true},      // exported, but zone stands on nothing
        {"share", "#include \"share_internal.h\"\n#include \"hw_run.h\"\n", false},
        {"hw", "#include <string>\n#include \"kestcore.h\"\n", false},  // no module's
    };
    for (const Case &c : cases) {
        std::vector<std::string> found;
        include_faults(mods, owners, c.module, "f.cpp", c.text, found);
        EXPECT_EQ(!found.empty(), c.fault) << c.module << ": " << c.text;
    }
    EXPECT_EQ(deps_cycle(mods), "");
    Modules looped = mods;
    looped["hw"].deps = {"index"};
    EXPECT_EQ(deps_cycle(looped), "disk -> hw -> index -> share -> disk");
    EXPECT_EQ(floor_of(mods, "index"), 3);
    EXPECT_EQ(floor_of(looped, "index"), -1);
    Module parsed;
    EXPECT_EQ(parse_module("# kest_sdk_module(old)\nkest_sdk_module(share DEPS disk\n  hw EXPORTS a.h b.h)\n",
                           parsed),
              "share");
    EXPECT_EQ(parsed.deps, (std::vector<std::string>{"disk", "hw"}));
    EXPECT_EQ(parsed.exports, (std::vector<std::string>{"a.h", "b.h"}));
}

TEST(Layering, APublicHeaderOffersTheNamesOfAModuleOnItOnlyWhereItIsSeen) {
    // hw at the bottom, disk on it, share on disk, index on share; usb on
    // disk beside share.
    const Modules mods{{"hw", {{}, {}}},
                       {"disk", {{"hw"}, {}}},
                       {"share", {{"disk"}, {}}},
                       {"index", {{"share"}, {}}},
                       {"usb", {{"disk"}, {}}}};
    const Owners owners{{"kesthw.h", {"hw", true}},       {"kestdisk.h", {"disk", true}},
                        {"kestshare.h", {"share", true}}, {"kestindex.h", {"index", true}},
                        {"kestusb.h", {"usb", true}},     {"index_internal.h", {"index", false}}};
    // Includes header where asked can be seen.
    const auto if_seen = [](const std::string &asked, const std::string &header) {
        return "#if __has_include(\"" + asked + "\")\n#include \"" + header + "\"\n#endif\n";
    };
    const std::string kShare = "sdk/share/include/kestshare.h";
    const std::string kSeen = if_seen("kestindex.h", "kestindex.h");
    struct Case {
        const char *module;
        std::string rel, text;
        bool fault;
    };
    const Case cases[] = {
        {"share", kShare, kSeen, false},
        // with the fall-back of a compiler that cannot ask
        {"share", kShare, "#if defined(__has_include)\n" + kSeen + "#else\n#include \"kestindex.h\"\n#endif\n", false},
        {"share", kShare, "#  if __has_include(<kestindex.h>)\n#  include <kestindex.h>\n#  endif\n", false},
        {"disk", "sdk/disk/include/kestdisk.h", kSeen, false},  // index stands on disk through share
        {"index", "sdk/index/include/kestindex.h", if_seen("kestshare.h", "kestshare.h"), false},  // below anyway
        {"share", kShare, "#include \"kestindex.h\"\n", true},                     // not asked
        {"share", kShare, if_seen("kestusb.h", "kestindex.h"), true},              // asks for another
        {"share", kShare, "/* #if __has_include(\"kestindex.h\") */\n#include \"kestindex.h\"\n", true},
        {"share", "sdk/share/share_internal.h", kSeen, true},                      // not the public header
        {"share", "sdk/share/share_get.cpp", kSeen, true},
        {"share", kShare, if_seen("kestusb.h", "kestusb.h"), true},                // usb is not on share
        {"share", kShare, if_seen("index_internal.h", "index_internal.h"), true},  // a private header
    };
    for (const Case &c : cases) {
        std::vector<std::string> found;
        include_faults(mods, owners, c.module, c.rel, c.text, found);
        EXPECT_EQ(!found.empty(), c.fault) << c.rel << ": " << c.text;
    }
}

TEST(Layering, TheCheckSeesIncludesAcrossTheParts) {
    // hw and disk on it, the scheduler on hw alone; hw gives disk hw_run.h.
    const Modules parts = tree_parts({{"hw", {{}, {"hw_run.h"}}}, {"disk", {{"hw"}, {}}}}, {"hw"});
    const Owners owners{{"kestfd.hpp", {"toolkit", true}},
                        {"platform/pm_gpio.h", {"platform", true}},
                        {"kestcore.h", {"core", true}},
                        {"kestcore/stat.h", {"core", true}},
                        {"file_internal.h", {"core", false}},
                        {"internal.h", {"core", false}},
                        {"internal.h", {"updater", false}},
                        {"kesthw.h", {"hw", true}},
                        {"hw_run.h", {"hw", false}},
                        {"kestdisk.h", {"disk", true}},
                        {"kestsched.h", {"sched", true}},
                        {"sched_internal.h", {"sched", false}},
                        {"updt.h", {"updater", true}}};
    struct Case {
        const char *part, *include;
        bool fault;
    };
    const Case cases[] = {
        {"platform", "platform/pm_gpio.h", false},  // its own
        {"platform", "kestcore.h", true},           // the core stands on it
        {"platform", "kestcore/stat.h", true},
        {"platform", "kestfd.hpp", true},  // beside it
        {"toolkit", "platform/pm_gpio.h", true},
        {"core", "platform/pm_gpio.h", false},
        {"core", "kestfd.hpp", false},
        {"core", "kestcore/stat.h", false},
        {"core", "internal.h", false},  // its own, though the updater has one too
        {"core", "kesthw.h", true},
        {"core", "kestsched.h", true},
        {"core", "<stat.h>", false},           // no part's
        {"updater", "<sys/stat.h>", false},    // nor this
        {"hw", "kestcore.h", false},
        {"hw", "file/file_internal.h", true},  // the core's private header
        {"disk", "kestsched.h", true},
        {"disk", "updt.h", true},
        {"sched", "kesthw.h", false},   // its build file names hw
        {"sched", "kestdisk.h", true},  // and not disk
        {"sched", "hw_run.h", true},    // exported to modules only
        {"sched", "sched_internal.h", false},
        {"sched", "internal.h", true},  // another part's private header
        {"updater", "internal.h", false},
        {"updater", "kestdisk.h", false},
        {"updater", "kestsched.h", false},
        {"updater", "platform/pm_gpio.h", false},
        {"updater", "sched_internal.h", true},
        {"updater", "hw_run.h", true},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("#include ") + (c.include[0] == '<' ? "" : "\"") + c.include +
                                 (c.include[0] == '<' ? "" : "\"") + "\n";
        std::vector<std::string> found;
        include_faults(parts, owners, c.part, "f.cpp", text, found);
        EXPECT_EQ(!found.empty(), c.fault) << c.part << ": " << text;
    }
    // Only a module's public header offers the names of one above it.
    for (const auto &[part, rel, header] : {std::tuple{"core", "core/include/kestcore.h", "kesthw.h"},
                                            std::tuple{"hw", "sdk/hw/include/kesthw.h", "kestsched.h"}}) {
        std::vector<std::string> found;
        include_faults(parts, owners, part, rel,
                       std::string("#if __has_include(\"") + header + "\")\n#include \"" + header + "\"\n#endif\n",
                       found);
        EXPECT_EQ(found.size(), 1u) << rel;
    }
    EXPECT_EQ(deps_cycle(parts), "");
    EXPECT_EQ(part_of("util/run.cpp"), "toolkit");
    EXPECT_EQ(part_of("sdk/share/share_get.cpp"), "share");
    EXPECT_EQ(part_of("sched/runner/kestschedtask.cpp"), "sched");
    EXPECT_EQ(part_of("platform/include/platform/md.h"), "platform");
    EXPECT_EQ(sched_module_uses("# target_link_libraries(kestsched_obj kestsdk_old)\n"
                                "target_link_libraries(kestsched_obj PUBLIC kest_toolkit_api kestsdk_plugin\n"
                                "  kestsdk_hw PRIVATE kestplatform)\ntarget_link_libraries(x kestsdk_share)\n"),
              (std::vector<std::string>{"plugin", "hw"}));
}

TEST(Layering, EveryPartSeesOnlyWhatItsBuildFileNames) {
    const Modules mods = sdk_modules();
    ASSERT_GT(mods.size(), 20u);
    const Modules parts = tree_parts();
    ASSERT_GT(parts.at("sched").deps.size(), 1u);
    const Owners owners = tree_headers();
    // The kernel's status record, whose layout the core's public header
    // holds for its callers and the platform's status calls fill.
    const std::string kept = "platform/include/kestplatform/file_stat.hpp:10 includes kestcore/stat.h (core)";
    std::vector<std::string> found;
    const int files = for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        include_faults(parts, owners, part_of(rel), rel.string(), text, found);
    });
    EXPECT_GT(files, 1000);
    found.erase(std::remove(found.begin(), found.end(), kept), found.end());
    EXPECT_EQ(found, std::vector<std::string>{});
    for (const auto &[m, mod] : mods) {
        for (const std::string &d : mod.deps) EXPECT_TRUE(mods.count(d)) << m << " stands on no module " << d;
        for (const std::string &h : mod.exports)
            EXPECT_TRUE(fs::is_regular_file(kRoot / "sdk" / m / h)) << m << " exports no header " << h;
    }
}

TEST(Layering, TheDepsHaveNoCycleAndTheFloorsListIsBottomToTop) {
    const Modules mods = sdk_modules();
    ASSERT_GT(mods.size(), 20u);
    EXPECT_EQ(deps_cycle(mods), "");
    // sdk/CMakeLists.txt adds the modules floor by floor.
    static const std::regex line(R"(foreach\(m ([a-z0-9 ]+)\)\s*# floor ([0-9]+))");
    const std::string top = slurp(kRoot / "sdk" / "CMakeLists.txt");
    std::set<std::string> listed;
    for (auto it = std::sregex_iterator(top.begin(), top.end(), line); it != std::sregex_iterator(); ++it) {
        std::istringstream names((*it)[1].str());
        for (std::string m; names >> m;) {
            listed.insert(m);
            EXPECT_EQ(floor_of(mods, m), std::stoi((*it)[2].str())) << m;
        }
    }
    std::set<std::string> all;
    for (const auto &[m, mod] : mods) all.insert(m);
    EXPECT_EQ(listed, all);
}

TEST(Layering, TheFloorsTableIsTheBuildFiles) {
    const Modules mods = sdk_modules();
    const auto rows = floors_table(slurp(kRoot / "docs" / "ARCHITECTURE.md"));
    ASSERT_EQ(rows.size(), mods.size());
    for (const auto &[m, mod] : mods) {
        const auto row = rows.find(m);
        ASSERT_NE(row, rows.end()) << m;
        EXPECT_EQ(row->second.floor, floor_of(mods, m)) << m;
        EXPECT_EQ(sorted(row->second.uses), sorted(mod.deps)) << m;
    }
}

TEST(Layering, AModulesTestsReachNothingAboveIt) {
    // A module's tests take private headers only of what it stands on, and
    // link neither the scheduler nor the updater.
    const Modules mods = sdk_modules();
    ASSERT_GT(mods.size(), 20u);
    static const std::regex call(R"(kest_sdk_tests\(([^)]*)\))");
    static const std::regex above(R"(updater_lib|updater_private|kestsched)");
    for (const auto &[m, mod] : mods) {
        const fs::path file = kRoot / "tests" / "sdk" / m / "CMakeLists.txt";
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        const std::string text = std::regex_replace(slurp(file), std::regex("#[^\n]*"), "");
        EXPECT_FALSE(std::regex_search(text, above)) << file;
        std::smatch hit;
        ASSERT_TRUE(std::regex_search(text, hit, call)) << file;
        std::istringstream words(hit[1].str());
        std::string name, w;
        words >> name;
        EXPECT_EQ(name, m) << file;
        const std::set<std::string> below = deps_closure(mods, m);
        while (words >> w) {
            if (w == "PRIVATE") continue;
            EXPECT_TRUE(below.count(w)) << m << "'s tests reach " << w << "'s private headers";
        }
    }
}

// ---- the floors in the built objects ------------------------------------------------
//
// A call can go up without an include (a declaration written out, a table
// declared below and defined above): the objects say what each part really
// calls. An object of a part may use a symbol that the part's own objects or
// those of what it stands on define, or one no part defines (the C and C++
// libraries and the others outside the tree), and nothing else.

namespace {

struct ObjectSymbols {
    std::map<std::string, std::set<std::string>> defined_in;  // symbol -> modules
    std::map<std::string, std::set<std::string>> defining;    // symbol -> objects
    struct Use {
        std::string module, object, symbol;
    };
    std::vector<Use> used;
};

// nm -A output ("<object>:<value> <type> <name>", the value blank for an
// undefined symbol) of objects whose modules module_of gives.
ObjectSymbols object_symbols(const std::map<std::string, std::string> &module_of, const std::string &nm) {
    ObjectSymbols s;
    std::string_view rest(nm);
    const std::string *last_object = nullptr;
    const std::string *last_module = nullptr;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view object = line.substr(0, colon);
        if (!last_object || *last_object != object) {
            const auto owner = module_of.find(std::string(object));
            last_object = owner == module_of.end() ? nullptr : &owner->first;
            last_module = owner == module_of.end() ? nullptr : &owner->second;
        }
        if (!last_module) continue;
        // The value (blank for an undefined symbol), the type, the name.
        std::string_view f = line.substr(colon + 1);
        const auto word = [&f] {
            f.remove_prefix(std::min(f.find_first_not_of(' '), f.size()));
            const std::string_view w = f.substr(0, std::min(f.find(' '), f.size()));
            f.remove_prefix(w.size());
            return w;
        };
        std::string_view kind = word();
        if (kind.size() != 1) kind = word();
        f.remove_prefix(std::min(f.find_first_not_of(' '), f.size()));
        if (kind.size() != 1 || f.empty()) continue;
        const char type = kind[0];
        const std::string name(f);
        if (type == 'U')
            s.used.push_back({*last_module, *last_object, name});
        else if (type != 'w' && type != 'v') {
            s.defined_in[name].insert(*last_module);
            s.defining[name].insert(*last_object);
        }
    }
    return s;
}

// A registration: a table a module defines for a module below it, which
// names it only weakly (a weak name takes no object into a static link).
// So each object of the module that needs it (every one that uses table,
// or every object of the module where table is "") names its filling
// symbol, the table itself.
struct Registration {
    std::string module, table, filling;
};

// "module: object" of each object that needs the registration and neither
// uses nor defines its filling: a static link taking that object alone
// could leave the table empty.
std::vector<std::string> unnamed_registrations(const std::map<std::string, std::string> &module_of,
                                               const ObjectSymbols &s, const Registration &r) {
    std::map<std::string, std::set<std::string>> uses;  // object -> symbols
    for (const ObjectSymbols::Use &u : s.used)
        if (u.module == r.module) uses[u.object].insert(u.symbol);
    const auto defs = s.defining.find(r.filling);
    std::vector<std::string> found;
    for (const auto &[object, m] : module_of) {
        if (m != r.module) continue;
        const std::set<std::string> &own = uses[object];
        if (!r.table.empty() && !own.count(r.table)) continue;
        if (own.count(r.filling) || (defs != s.defining.end() && defs->second.count(object))) continue;
        found.push_back(m + ": " + fs::path(object).filename().string());
    }
    return found;
}

// "module: object uses symbol (defined in module...)" for each use of a
// symbol that only modules outside the user's DEPS closure define.
std::vector<std::string> upward_uses(const Modules &mods, const ObjectSymbols &s) {
    std::map<std::string, std::set<std::string>> reach;
    std::vector<std::string> found;
    for (const ObjectSymbols::Use &u : s.used) {
        const auto defs = s.defined_in.find(u.symbol);
        if (defs == s.defined_in.end()) continue;
        auto [at, fresh] = reach.try_emplace(u.module);
        if (fresh) {
            at->second = deps_closure(mods, u.module);
            at->second.insert(u.module);
        }
        bool reached = false;
        std::string where;
        for (const std::string &d : defs->second) {
            reached = reached || at->second.count(d);
            where += (where.empty() ? "" : " ") + d;
        }
        if (!reached)
            found.push_back(u.module + ": " + fs::path(u.object).filename().string() + " uses " + u.symbol +
                            " (defined in " + where + ")");
    }
    return found;
}

}  // namespace

TEST(Layering, TheObjectCheckSeesUsesOfWhatOnlyModulesAboveDefine) {
    // hw at the bottom, disk on it, share on disk.
    const Modules mods{{"hw", {{}, {}}}, {"disk", {{"hw"}, {}}}, {"share", {{"disk"}, {}}}};
    const std::map<std::string, std::string> module_of{
        {"/b/hw/a.o", "hw"}, {"/b/disk/b.o", "disk"}, {"/b/share/c.o", "share"}};
    const std::string defined =
        "/b/hw/a.o:0000000000000000 T HwGet\n"
        "/b/disk/b.o:0000000000000010 T DiskGet\n"
        "/b/disk/b.o:0000000000000000 D kest::sdk::disk::table\n"
        "/b/share/c.o:0000000000000000 T ShareGet\n"
        "/b/share/c.o:0000000000000040 W inline_both()\n"
        "/b/disk/b.o:0000000000000040 W inline_both()\n"
        "/b/share/c.o:0000000000000000 B kest::sdk::share::peers\n";
    struct Case {
        const char *uses;
        bool fault;
    };
    const Case cases[] = {
        {"/b/disk/b.o:                 U HwGet\n", false},                    // its DEPS
        {"/b/share/c.o:                 U HwGet\n", false},                   // through disk
        {"/b/share/c.o:                 U kest::sdk::disk::table\n", false},  // data too
        {"/b/hw/a.o:                 U HwGet\n", false},                      // its own
        {"/b/hw/a.o:                 U KLIBCErrorGet\n", false},              // no module's
        {"/b/hw/a.o:                 U inline_both()\n", true},               // only above
        {"/b/share/c.o:                 U inline_both()\n", false},           // also its own
        {"/b/hw/a.o:                 U DiskGet\n", true},                     // upward
        {"/b/disk/b.o:                 U kest::sdk::share::peers\n", true},   // a table above
        {"/b/hw/a.o:                 w ShareGet\n", false},                   // weak: links without it
        {"/b/other/d.o:                 U ShareGet\n", false},                // no module's object
    };
    for (const Case &c : cases) {
        const auto found = upward_uses(mods, object_symbols(module_of, defined + c.uses));
        EXPECT_EQ(!found.empty(), c.fault) << c.uses;
    }
    EXPECT_EQ(upward_uses(mods, object_symbols(module_of, defined + "/b/hw/a.o:                 U DiskGet\n")),
              std::vector<std::string>{"hw: a.o uses DiskGet (defined in disk)"});
}

TEST(Layering, TheObjectCheckHoldsEveryPartToWhatItStandsOn) {
    // hw and disk on it, the scheduler on hw alone.
    const Modules parts = tree_parts({{"hw", {{}, {}}}, {"disk", {{"hw"}, {}}}}, {"hw"});
    const std::map<std::string, std::string> module_of{
        {"/b/t.o", "toolkit"}, {"/b/p.o", "platform"}, {"/b/c.o", "core"},  {"/b/hw.o", "hw"},
        {"/b/d.o", "disk"},    {"/b/s.o", "sched"},    {"/b/u.o", "updater"}};
    const std::string defined = "/b/t.o:0000000000000000 T kest::run(kest::Argv const&)\n"
                                "/b/p.o:0000000000000000 T kest::platform::xstat(char const*, int, KEST_STAT*)\n"
                                "/b/c.o:0000000000000000 T KLIBCFileGetKeyValue\n"
                                "/b/hw.o:0000000000000000 T HwGet\n"
                                "/b/d.o:0000000000000000 T DiskGet\n"
                                "/b/s.o:0000000000000000 T KESTSchedTaskRun\n"
                                "/b/u.o:0000000000000000 T kest::updater::run_step()\n";
    struct Case {
        const char *uses;
        bool fault;
    };
    const Case cases[] = {
        {"/b/p.o:                 U KLIBCFileGetKeyValue\n", true},  // the core stands on it
        {"/b/p.o:                 U kest::run(kest::Argv const&)\n", true},
        {"/b/p.o:                 U open\n", false},  // the C library's
        {"/b/t.o:                 U kest::platform::xstat(char const*, int, KEST_STAT*)\n", true},
        {"/b/c.o:                 U kest::platform::xstat(char const*, int, KEST_STAT*)\n", false},
        {"/b/c.o:                 U kest::run(kest::Argv const&)\n", false},
        {"/b/c.o:                 U HwGet\n", true},
        {"/b/hw.o:                 U KLIBCFileGetKeyValue\n", false},  // every module stands on the core
        {"/b/hw.o:                 U KESTSchedTaskRun\n", true},
        {"/b/d.o:                 U kest::updater::run_step()\n", true},
        {"/b/s.o:                 U HwGet\n", false},  // its build file names hw
        {"/b/s.o:                 U DiskGet\n", true},  // and not disk
        {"/b/s.o:                 U kest::updater::run_step()\n", true},
        {"/b/u.o:                 U DiskGet\n", false},
        {"/b/u.o:                 U KESTSchedTaskRun\n", false},
        {"/b/u.o:                 U kest::platform::xstat(char const*, int, KEST_STAT*)\n", false},
    };
    for (const Case &c : cases) {
        const auto found = upward_uses(parts, object_symbols(module_of, defined + c.uses));
        EXPECT_EQ(!found.empty(), c.fault) << c.uses;
    }
}

TEST(Layering, TheRegistrationCheckSeesObjectsThatDoNotNameTheFilling) {
    const std::map<std::string, std::string> module_of{{"/b/d.o", "share"},   {"/b/a.o", "shareops"},
                                                       {"/b/b.o", "shareops"}, {"/b/c.o", "shareops"},
                                                       {"/b/i.o", "index"},    {"/b/j.o", "index"}};
    const std::string nm = "/b/d.o:0000000000000000 B peers\n"
                           "/b/c.o:0000000000000000 R peers_filled\n"
                           "/b/c.o:                 U peers_register(Peers const&)\n"
                           "/b/a.o:                 U peers\n"
                           "/b/a.o:                 U peers_filled\n"
                           "/b/b.o:                 U peers\n"
                           "/b/b.o:                 U other\n"
                           "/b/j.o:0000000000000000 R calls_filled\n"
                           "/b/i.o:                 U other\n";
    const ObjectSymbols s = object_symbols(module_of, nm);
    // b.o calls through the table and names nothing; a.o names the filling,
    // c.o holds it.
    EXPECT_EQ(unnamed_registrations(module_of, s, {"shareops", "peers", "peers_filled"}),
              std::vector<std::string>{"shareops: b.o"});
    // Every object of index needs its registration: i.o names none.
    EXPECT_EQ(unnamed_registrations(module_of, s, {"index", "", "calls_filled"}),
              std::vector<std::string>{"index: i.o"});
    EXPECT_EQ(unnamed_registrations(module_of, s, {"index", "", "other"}), std::vector<std::string>{"index: j.o"});
}

#if defined(KEST_SDK_MODULE_OBJECTS) && defined(KEST_PART_OBJECTS)
namespace {

// Every part's built objects, with their part, read with nm once.
struct BuiltObjects {
    std::map<std::string, std::string> module_of;
    std::map<std::string, int> per_part;
    ObjectSymbols symbols;
    bool read = false;
};

const BuiltObjects &built_objects() {
    static const BuiltObjects b = [] {
        BuiltObjects out;
        std::vector<std::string> argv{KEST_NM, "-A", "-g", "-C"};
        for (const char *list : {KEST_SDK_MODULE_OBJECTS, KEST_PART_OBJECTS}) {
            std::istringstream lines(slurp(list));
            for (std::string m, object; lines >> m >> object;) {
                // The precompiled header is listed among a target's objects too.
                if (fs::path(object).extension() != ".o") continue;
                out.module_of[object] = m;
                ++out.per_part[m];
                argv.push_back(object);
            }
        }
        kest::Options o;
        o.output = kest::Output::Capture;
        const kest::Result r = kest::run(kest::Argv{argv}, o);
        out.read = r.ok(kest::Policy::AnyNonZeroFails);
        out.symbols = object_symbols(out.module_of, r.output());
        return out;
    }();
    return b;
}

}  // namespace
#endif

TEST(Layering, NoPartUsesWhatOnlyPartsOutOfItsReachDefine) {
#if !defined(KEST_SDK_MODULE_OBJECTS) || !defined(KEST_PART_OBJECTS)
    FAIL() << "built without the lists of objects";
#else
    const Modules parts = tree_parts();
    ASSERT_GT(parts.size(), 25u);
    const BuiltObjects &b = built_objects();
    ASSERT_TRUE(b.read);
    for (const auto &[object, m] : b.module_of) EXPECT_TRUE(parts.count(m)) << object;
    for (const auto &[part, mod] : parts) EXPECT_GT(b.per_part.count(part) ? b.per_part.at(part) : 0, 0) << part;
    ASSERT_GT(b.symbols.used.size(), 1000u);
    EXPECT_EQ(upward_uses(parts, b.symbols), std::vector<std::string>{});
#endif
}

TEST(Layering, EveryRegistrationIsNamedByTheObjectsThatNeedIt) {
#if !defined(KEST_SDK_MODULE_OBJECTS) || !defined(KEST_PART_OBJECTS)
    FAIL() << "built without the lists of objects";
#else
    const BuiltObjects &b = built_objects();
    ASSERT_TRUE(b.read);
    // ea names index's file-index calls weakly, so every object of index
    // names them, wherever it is linked.
    const Registration registrations[] = {
        {"index", "", "kest::sdk::ea::file_index_calls"},
    };
    for (const Registration &r : registrations) {
        EXPECT_TRUE(b.symbols.defined_in.count(r.filling)) << r.filling;
        EXPECT_EQ(unnamed_registrations(b.module_of, b.symbols, r), std::vector<std::string>{}) << r.filling;
    }
#endif
}
