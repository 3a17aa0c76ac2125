/* The Accelerometer module: the device's acceleration in thousandths of g (1000 = 1 g), turned
 * with the screen, scaled, mirrored and smoothed as configured. The error getters are declared in
 * tov_error.h. */
#ifndef TOV_ACCELEROMETER_H
#define TOV_ACCELEROMETER_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Properties of tovAccelerometerGetInt. */
enum { TOV_ACCELEROMETER_MODULE_STARTED = 0 }; /* 1 while the module runs */

int32_t tovAccelerometerGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovAccelerometerStart(void) TOV_NOEXCEPT;
void tovAccelerometerStop(void) TOV_NOEXCEPT;
/* 0 while updates are stopped. */
int32_t tovAccelerometerGetX(void) TOV_NOEXCEPT;
int32_t tovAccelerometerGetY(void) TOV_NOEXCEPT;
int32_t tovAccelerometerGetZ(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
