/* The Compass extension ("tovCompass", also "Compass"): the magnetic heading and the raw
 * magnetometer values, turned with the screen. The game reaches it through the extension's
 * function table. */
#ifndef TOV_COMPASS_H
#define TOV_COMPASS_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* The latest reading, copied out by the GetHeading entry. */
typedef struct tovCompassHeading {
    int32_t x, y, z; /* raw magnetometer values as the system reports them, truncated */
    int32_t heading; /* degrees, 0 to 359 */
} tovCompassHeading;
TOV_STATIC_ASSERT(sizeof(tovCompassHeading) == 16, "tovCompassHeading is 16 bytes");

/* Entries of the function table, in order:
 *   Start(void) -> tovResult
 *   Stop(void)
 *   Get(void) -> int32_t heading in degrees, -1 while not started or before the first reading
 *   GetHeading(tovCompassHeading *) -> tovResult, 1 (nothing written) without a reading */
enum {
    TOV_COMPASS_START = 0,
    TOV_COMPASS_STOP = 1,
    TOV_COMPASS_GET = 2,
    TOV_COMPASS_GET_HEADING = 3,
    TOV_COMPASS_ENTRY_COUNT = 4
};

TOV_END_DECLS

#endif
