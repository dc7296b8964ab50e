/* The appliance's network services: the one road to stop, start, restart
 * and reload its daemons, and the helpers of the services it drives (FTP
 * and SFTP, AFP and Time Machine, network backup, the DDNS daemon and
 * PPPoE).
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTSERVICE_H
#define KESTSERVICE_H

#include "kestcore.h"
#include "kestplugin.h"

KLIB_BEGIN_DECLS

/* Service control, FTP and SFTP, AFP, network backup. */



/* The DDNS daemon and PPPoE. */



KLIB_END_DECLS

#endif
