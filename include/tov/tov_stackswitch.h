/* The call-boundary bookkeeping a game may call itself: the global lock, the cancellation
 * point and the call trace around a loader call. Called through their veneers, which already
 * hold the global lock, the lock argument is ignored. */
#ifndef TOV_STACKSWITCH_H
#define TOV_STACKSWITCH_H

#include "tov_types.h"

TOV_BEGIN_DECLS

void tovDeviceLoaderCallStart(int32_t lock, void *function) TOV_NOEXCEPT;
void tovDeviceLoaderCallDone(int32_t lock) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
