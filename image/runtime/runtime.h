/* What the image runtime needs of the loader, called through the image's import stubs. */
#ifndef TOV_IMAGE_RUNTIME_H
#define TOV_IMAGE_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void *tovMalloc(int32_t size);
void tovFree(void *block);
int32_t tovDeviceSetInt(int32_t property, int32_t value);

/* The device property that carries the game's exit code. */
#define TOV_RUNTIME_EXIT_CODE_PROPERTY 15

#ifdef __cplusplus
}
#endif

#endif
