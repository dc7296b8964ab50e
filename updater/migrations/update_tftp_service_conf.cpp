/*
 * Registers TFTP as a firewall service with port forwarding. It makes the system service directory
 * root-owned and 0755, composes a UDP port 69 entry and a section named TFTP, and writes the
 * section into kest_tftpsys.sc with a firewall restart requested. unique_ptr deleters free the
 * composed port and section lists on every exit. Directory problems are only logged, while compose
 * or write failures return -1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kestguard.hpp"
#include "kestservice.h"
#include "migrations/migrate_internal.h"

namespace {

constexpr char kDir[] = KEST_SERVICE_CONF_SYSTEM_DIR;
constexpr char kFile[] = "kest_tftpsys.sc";

struct PortsFree {
    void operator()(KEST_SERVICE_CONF_PORT *p) const { KESTServiceConfPortListFree(p); }
};
struct SectionsFree {
    void operator()(KEST_SERVICE_CONF_SECTION *s) const { KESTServiceConfSectionListFree(s); }
};

template <std::size_t N>
void set(char (&field)[N], const char *text) {
    // Copies at most N-1 characters. Every field passed here is zero-initialized, so the last byte
    // stays zero and the text is terminated even when it is cut short.
    std::strncpy(field, text, N - 1);
}

// Every file of the directory is a service the firewall may open and the
// router may forward: it is root's alone, also when an older release made
// it writable by all.
void make_directory() {
    if (::mkdir(kDir, 0755) != 0 && errno != EEXIST) {
        KEST_LOG_ERR("failed to mkdir %s", kDir);
        return;
    }
    // O_NOFOLLOW and O_DIRECTORY make the chown and chmod apply to a real directory, never to a
    // planted link.
    kest::UniqueFd fd(::open(kDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0755) != 0)
        KEST_LOG_ERR("failed to mkdir %s", kDir);
}

int update_tftp_service_conf() {
    make_directory();

    KEST_SERVICE_CONF_PORT port{};
    port.direction = 1;
    port.protocol = KEST_SERVICE_PROTO_UDP;
    port.from = 69;
    KEST_SERVICE_CONF_PORT *dst = nullptr;
    if (KESTServiceComposePortInfo(port, &dst) != 0) return -1;
    std::unique_ptr<KEST_SERVICE_CONF_PORT, PortsFree> ports(dst);

    KEST_SERVICE_CONF_SECTION tftp{};
    set(tftp.name, "TFTP");
    set(tftp.title, "TFTP");
    set(tftp.title_section, "firewall");
    set(tftp.title_key, "firewall_service_opt_tftp");
    set(tftp.desc, "TFTP");
    set(tftp.desc_section, "firewall");
    set(tftp.desc_key, "firewall_service_desc_tftp");
    tftp.port_forward = 1;
    // The section points at the composed port list. ports is declared before service, so the list
    // outlives the section that refers to it.
    tftp.dst = dst;
    KEST_SERVICE_CONF_SECTION *composed = nullptr;
    if (KESTServiceComposeSectionInfo(&tftp, &composed) != 0) return -1;
    std::unique_ptr<KEST_SERVICE_CONF_SECTION, SectionsFree> service(composed);

    KEST_SERVICE_CONF_FILE request{};
    request.mode = 1;
    request.restart_mask = KEST_SERVICE_CONF_RESTART_FIREWALL;
    request.write_mode = 1;
    request.targets = KEST_SERVICE_CONF_TARGET_FILE;
    set(request.file_name, kFile);
    set(request.section_name, "TFTP");
    request.directory_flags = KEST_SERVICE_CONF_DIR_SYSTEM;
    if (KESTServiceConfSectionSet(&request, service.get()) != 0) {
        KEST_LOG_ERR("set section fail! (%s, %s)\n", kFile, std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateTftpServiceConf(void) noexcept { return KEST_GUARDED(-1, update_tftp_service_conf()); }
