/* The Vibra module: the device's vibration, refused below a level threshold or while disabled.
 * The error getters are declared in tov_error.h. */
#ifndef TOV_VIBRA_H
#define TOV_VIBRA_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Properties of tovVibraGetInt and tovVibraSetInt. */
typedef int32_t tovVibraProperty;
enum {
    TOV_VIBRA_AVAILABLE = 0, /* get only */
    TOV_VIBRA_ENABLED = 1,   /* 1 at start */
    TOV_VIBRA_THRESHOLD = 2  /* lowest level that vibrates, 0 at start */
};

/* Error code of a vibration refused by the threshold or while disabled. */
enum { TOV_VIBRA_ERROR_REFUSED = 1000 };

int32_t tovVibraGetInt(tovVibraProperty property) TOV_NOEXCEPT;
tovResult tovVibraSetInt(tovVibraProperty property, int32_t value) TOV_NOEXCEPT;
/* The device vibrates for its own length; durationMs is not used. */
tovResult tovVibraVibrate(uint8_t level, uint32_t durationMs) TOV_NOEXCEPT;
void tovVibraStop(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
