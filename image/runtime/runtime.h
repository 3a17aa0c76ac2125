/* What the image runtime needs of the loader, called through the image's import stubs. */
#ifndef TOV_IMAGE_RUNTIME_H
#define TOV_IMAGE_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include "tov/tov_device_properties.h"
#include "tov/tov_memory.h"

#endif
