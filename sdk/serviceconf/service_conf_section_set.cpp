/*
 * Writes one service section into a configuration file under the package or system directory, and
 * optionally adds its router rule and restarts services. The request and section are fully
 * validated first. The service's destination ports are turned into text and checked for conflicts
 * against other services, with this section itself skipped. The file, firewall and router steps
 * then run in that order, each only when its target bit is set, and a failure stops the later
 * steps. A file created by this call is unlinked again if any step fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "kestfirewall.h"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kestserviceconf.h"
#include "port_range_internal.h"

using namespace kest::sdk::service;

namespace {

template <std::size_t N>
bool field_set(const char (&field)[N]) {
    // True only when the array is non-empty and holds a NUL within its N bytes; an array filled to
    // the end with no terminator is refused.
    return field[0] && std::memchr(field, '\0', N);
}

// Both bounds are inclusive, so in(v, 1, 31) accepts 1 and 31.
bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Everything is checked before anything is touched: the section name is
// the router tool's argument and the file name is joined to the directory.
bool request_ok(const KEST_SERVICE_CONF_FILE *rq, const KEST_SERVICE_CONF_SECTION *svc) {
    if (!rq || !svc) return false;
    // Every numeric field must lie in its inclusive range, so zero is refused for all of them.
    if (!in(rq->mode, 1, 2) || !in(rq->restart_mask, 1, 31) || !in(rq->write_mode, 1, 3) || !in(rq->targets, 1, 31) ||
        !in(rq->directory_flags, 1, 3))
        return false;
    if (!field_set(rq->file_name) || !field_set(rq->section_name) || !file_name_ok(rq->file_name) ||
        !service_name_ok(rq->section_name))
        return false;
    // A destination port list is required; a source list is optional and is only used when
    // present.
    if (!svc->dst || !field_set(svc->name) || !field_set(svc->desc) || !field_set(svc->title)) return false;
    // The section rewritten is the one read: they must be the same.
    return std::strcmp(svc->name, rq->section_name) == 0;
}

// Values go into the hash wrapped in double quotes; for example, yes becomes "yes".
std::string quoted(const char *v) { return std::string("\"") + v + "\""; }

// Sets the service's keys into the section's hash: false, logged, on
// failure.
bool set_keys(KLIB_SZ_HASH **h, const KEST_SERVICE_CONF_SECTION &svc, const std::string &dst, const std::string &src) {
    // Logs the key and returns false whenever the hash rejects a value (a result below 0).
    auto set = [&](const char *key, const std::string &value) {
        if (KLIBCSzHashSetValue(h, key, value.c_str()) < 0) {
            KEST_LOG_ERR("Failed ot set %s into Hash", key);
            return false;
        }
        return true;
    };
    // Only port_forward == 1 gives "yes"; any other value gives "no".
    if (!set("port_forward", quoted(svc.port_forward == 1 ? "yes" : "no")) || !set("desc", quoted(svc.desc)))
        return false;
    // desc_key is written only when both parts are non-empty, as "section:key"; otherwise no
    // desc_key is set.
    if (svc.desc_section[0] && svc.desc_key[0] &&
        !set("desc_key", quoted((std::string(svc.desc_section) + ":" + svc.desc_key).c_str())))
        return false;
    if (!set("title", quoted(svc.title))) return false;
    if (svc.title_section[0] && svc.title_key[0] &&
        !set("title_key", quoted((std::string(svc.title_section) + ":" + svc.title_key).c_str())))
        return false;
    if (!set("dst.ports", quoted(dst.c_str()))) return false;
    // With no source ports, no src.ports key is set and this still counts as success.
    return src.empty() || set("src.ports", quoted(src.c_str()));
}

// Writes the service's section into path, creating the file (and
// *created) when there is none.
bool write_file(const KEST_SERVICE_CONF_FILE &rq, const KEST_SERVICE_CONF_SECTION &svc, const char *dir,
                const char *path, const std::string &dst, const std::string &src, bool *created) {
    // A missing file is created: its directory is made with mkdir -p through a shell, then the
    // file itself is created.
    if (!KLIBCFileExist(path)) {
        const std::string mkdir = std::string("/bin/mkdir -p ") + dir;
        if (!kest::run(kest::Shell{mkdir}).ok(kest::Policy::AnyNonZeroFails)) {
            KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
            KEST_LOG_ERR("%s failed.(errno:%d/%m)", mkdir.c_str(), errno);
            return false;
        }
        // Never through a link or over something that is not a file.
        kest::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // With O_EXCL, any file that appeared at path in the meantime makes this fail rather than
        // be reused.
        if (!fd) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            KEST_LOG_ERR("Failed to touch %s", path);
            return false;
        }
        *created = true;
    }
    // The hash starts with the current keys of the section, so keys not set below keep their
    // existing values.
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    if (!hash) return false;
    // A negative count is failure. Zero means the section is not there yet, and the count later
    // chooses between rewriting and adding the section.
    const int keys = KLIBCFileGetSection(path, rq.section_name, kest::inout(hash));
    KLIB_SZ_HASH *h = hash.get();
    if (keys < 0) {
        KEST_LOG_ERR("failed to get section(%s) from %s", rq.section_name, path);
        return false;
    }
    // set_keys takes the hash by address and may swap in another hash, so ownership goes to a raw
    // pointer for the call and whatever comes back is put into the owner again, whether or not
    // setting succeeded.
    h = hash.release();
    const bool set = set_keys(&h, svc, dst, src);
    hash.reset(h);
    if (!set) return false;
    // Only write_mode 1 writes the file; with 2 or 3 the keys are only set in memory and the call
    // reports success.
    if (rq.write_mode != 1) return true;
    // A section that already has keys is rewritten in place; an empty or missing one is added.
    const int written = keys > 0 ? KLIBCFileSetSection(path, rq.section_name, nullptr, hash.get(), nullptr)
                                 : KLIBCFileAddSection(path, rq.section_name, hash.get(), nullptr);
    // Success is exactly 1. A 0 records a write error, and other results keep whatever error the
    // library set.
    if (written != 1) {
        if (written == 0) KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        KEST_LOG_ERR("Failed to write section(%s) into %s" KEST_ERR_FMT, rq.section_name, path, KEST_ERR_ARGS);
        return false;
    }
    return true;
}

// The router tool's rule for the service; its first output line tells
// whether the table had room.
bool set_router_rule(const KEST_SERVICE_CONF_FILE &rq, std::string ports, const char *protos) {
    // The router tool takes '-' ranges, so "8000:8010" is passed as "8000-8010".
    std::replace(ports.begin(), ports.end(), ':', '-');
    // The tool is asked to restart the router only when the request's restart mask has the router
    // bit.
    const char *restart = (rq.restart_mask & KEST_SERVICE_CONF_RESTART_ROUTER) ? "yes" : "no";
    kest::Options opts;
    opts.output = kest::Output::Capture;
    // The arguments go straight to the tool with no shell, and its output is captured for the
    // check below.
    kest::Result r =
        kest::run(kest::Argv{{KEST_ROUTER_TOOL, "--set", rq.section_name, ports, protos, restart}}, opts);
    // Only a child that never started counts as a failure here; its exit status is not checked.
    if (r.not_started()) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        KEST_LOG_ERR("popen failed (%s)" KEST_ERR_FMT, std::strerror(r.error()), KEST_ERR_ARGS);
        return false;
    }
    // A lost wait is only logged, and the captured output is still examined.
    if (r.lost()) KEST_LOG_ERR("pclose fail (%s)" KEST_ERR_FMT, std::strerror(r.error()), KEST_ERR_ARGS);
    const std::string &out = r.output();
    // With no output the result of the rule cannot be known, so it is treated as a failed read
    // with ENODATA.
    if (out.empty()) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        errno = ENODATA;
        KEST_LOG_ERR("get line failed: %m" KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    // Takes the first line, capped at 1023 characters. With no newline, find gives npos, so the
    // cap applies to the whole output.
    std::string line = out.substr(0, std::min<std::size_t>(out.find('\n'), 1023));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only this exact line means failure; any other first line is taken as the rule having been
    // set.
    if (line == "Exceed max router rule") {
        KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
        KEST_LOG_ERR("Exceed max router rules!" KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    return true;
}

int section_set(const KEST_SERVICE_CONF_FILE *rq, const KEST_SERVICE_CONF_SECTION *svc) {
    if (!request_ok(rq, svc)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid Argument!!");
        return -1;
    }
    // These buffers receive the destination ports and protocols as text; a non-zero result from
    // the conversion fails the call.
    char ports[1024], protos[1024];
    if (KESTServiceConfPortsToStr(svc->dst, ports, sizeof ports, protos, sizeof protos) != 0) {
        KEST_LOG_ERR("Port to Str fail!" KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // Stored as "ports/protocols", for example "80,8000:8010/tcp".
    const std::string dst = std::string(ports) + "/" + protos;
    std::string src;
    // Source ports are converted the same way, but only when the service has them.
    if (svc->src) {
        char srcPorts[1024], srcProtos[1024];
        if (KESTServiceConfPortsToStr(svc->src, srcPorts, sizeof srcPorts, srcProtos, sizeof srcProtos) != 0)
            return -1;
        src = std::string(srcPorts) + "/" + srcProtos;
    }

    KEST_SERVICE_CONF_PORT *conflicts = nullptr;
    // The section's own name is the skip list, so its existing ports never conflict with
    // themselves, and the request's targets serve as the check flags.
    const int conflict = KESTServiceIsPortConflict(rq->section_name, ports, protos, rq->targets, &conflicts);
    KESTServiceConfPortListFree(conflicts);
    // Only the count is used, so the conflict list is freed before the result is looked at, on
    // every path.
    if (conflict < 0) return -1;
    if (conflict > 0) {
        KEST_SET_ERROR(KLIB_ERR_EXISTS);
        KEST_LOG_ERR("Port conflict with existing ports! (port: %s)" KEST_ERR_FMT, dst.c_str(), KEST_ERR_ARGS);
        return -1;
    }

    // With both directory bits the system's directory is the one.
    const char *dir = rq->directory_flags == KEST_SERVICE_CONF_DIR_PACKAGE ? KEST_SERVICE_CONF_PACKAGE_DIR
                                                                            : KEST_SERVICE_CONF_SYSTEM_DIR;
    char path[4096];
    // The request's file name is joined to the directory chosen above; request_ok has already
    // checked it.
    std::snprintf(path, sizeof path, "%s/%s", dir, rq->file_name);
    bool created = false;
    // Without the file target, the file step counts as done and nothing is written or created.
    bool ok = !(rq->targets & KEST_SERVICE_CONF_TARGET_FILE) || write_file(*rq, *svc, dir, path, dst, src, &created);
    // The firewall step only requires that the existence check does not fail; it writes nothing.
    if (ok && (rq->targets & KEST_SERVICE_CONF_TARGET_FIREWALL) && KESTFirewallServCheckExist(rq->section_name) < 0) {
        KEST_LOG_ERR("Failed to check firewall rules for %s" KEST_ERR_FMT, rq->section_name, KEST_ERR_ARGS);
        ok = false;
    }
    if (ok && (rq->targets & KEST_SERVICE_CONF_TARGET_ROUTER)) ok = set_router_rule(*rq, ports, protos);
    // A restart is attempted only in mode 2 and only after every step succeeded; a failed restart
    // is logged but does not fail the call.
    if (ok && rq->mode == 2 && KESTServiceConfServRestart(rq->restart_mask) != 0)
        KEST_LOG_ERR("Restart service fail" KEST_ERR_FMT, KEST_ERR_ARGS);
    // Only a file this call created is removed; an existing file keeps whatever was written to it.
    if (!ok && created) ::unlink(path);
    return ok ? 0 : -1;
}

}  // namespace

extern "C" int KESTServiceConfSectionSet(const KEST_SERVICE_CONF_FILE *pRequest,
                                         const KEST_SERVICE_CONF_SECTION *pService) noexcept {
    return KEST_GUARDED(-1, section_set(pRequest, pService));
}
