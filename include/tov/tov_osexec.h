/* The OSExec extension ("tovOSExec", also "tovExtOSExec"): a URL opened by the system. */
#ifndef TOV_OSEXEC_H
#define TOV_OSEXEC_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* 0 when the system opened url, 1 when it did not or url is null or empty. With exitAfterwards
 * non-zero a URL that was given ends the game afterwards (exit code 0), opened or not. */
tovResult tovOSExecExecute(const char *url, uint8_t exitAfterwards) TOV_NOEXCEPT;

void tovOSExecRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
