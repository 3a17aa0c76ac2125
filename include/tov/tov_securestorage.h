/* The SecureStorage module: one block of application data kept between runs and guarded by a
 * checksum. A put replaces the block (no data deletes it); a get returns it only when its
 * checksum matches. The stored record, 4 + n bytes, is limited to 65535 bytes. */
#ifndef TOV_SECURESTORAGE_H
#define TOV_SECURESTORAGE_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Error codes of the SecureStorage module (tovSecureStorageGetError); 1 is a bad argument. */
enum {
    TOV_SECURESTORAGE_ERROR_NOTHING_STORED = 4,
    TOV_SECURESTORAGE_ERROR_FILE = 6,        /* not written, deleted, opened or read completely */
    TOV_SECURESTORAGE_ERROR_TOO_LONG = 1000, /* the stored record is longer than 4 + n bytes */
    TOV_SECURESTORAGE_ERROR_CHECKSUM = 1001
};

tovResult tovSecureStoragePut(const void *data, uint32_t size) TOV_NOEXCEPT;
tovResult tovSecureStorageGet(void *destination, uint32_t size) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
