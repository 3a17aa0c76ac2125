/* The VFS extension ("tovVFS"): mounts a native directory as an extra drive and unmounts it.
 * Its table holds these four entries in this order. */
#ifndef TOV_VFS_H
#define TOV_VFS_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Always null: the extension keeps no error texts. */
const char *tovVFSGetErrorString(void) TOV_NOEXCEPT;
/* The extension's last error, cleared. */
int32_t tovVFSGetError(void) TOV_NOEXCEPT;
/* 0 when the directory is mounted under the drive name ("save://"), 1 when it does not exist
 * or every extra-drive slot is in use. */
int32_t tovVFSMount(const char *nativeDirectory, const char *driveName) TOV_NOEXCEPT;
/* Always 0, also for a drive name that is not mounted. */
int32_t tovVFSUnmount(const char *driveName) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
