/* The system API a game image compiles against. */
#ifndef TOV_H
#define TOV_H

#include "tov_callbacks.h"
#include "tov_device.h"
#include "tov_error.h"
#include "tov_thread.h"
#include "tov_types.h"

#endif
