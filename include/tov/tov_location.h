/* The Location extension ("tovLocation", also "Location"): the device's position, course and
 * speed. The game reaches it through the extension's function table. */
#ifndef TOV_LOCATION_H
#define TOV_LOCATION_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* The latest fix. */
typedef struct tovLocationData {
    uint64_t timeStamp;        /* milliseconds since 1970 */
    double latitude;           /* degrees */
    double longitude;          /* degrees */
    double altitude;           /* metres */
    double horizontalAccuracy; /* metres, negative when unknown */
    double verticalAccuracy;   /* metres, negative when unknown */
} tovLocationData;
TOV_STATIC_ASSERT(sizeof(tovLocationData) == 48, "tovLocationData is 48 bytes");

/* Speed and course of the latest fix; the fields this platform does not report are -1. */
typedef struct tovLocationCourseData {
    double speed; /* metres per second */
    double unreported1;
    double unreported2;
    double unreported3;
    double course; /* degrees from true north */
    double unreported4;
} tovLocationCourseData;
TOV_STATIC_ASSERT(sizeof(tovLocationCourseData) == 48, "tovLocationCourseData is 48 bytes");

/* Entries of the function table, in order. */
enum {
    TOV_LOCATION_REGISTER = 0,
    TOV_LOCATION_UNREGISTER = 1,
    TOV_LOCATION_GET_ERROR_STRING = 2,
    TOV_LOCATION_GET_ERROR = 3,
    TOV_LOCATION_START = 4,
    TOV_LOCATION_STOP = 5,
    TOV_LOCATION_GET = 6,
    TOV_LOCATION_GET_INT = 7,
    TOV_LOCATION_GET_GPS_DATA = 8,
    TOV_LOCATION_GET_COURSE = 9,
    TOV_LOCATION_ENTRY_COUNT = 10
};

/* Properties of tovLocationGetInt. */
enum {
    TOV_LOCATION_PROP_KIND = 0, /* always 5 */
    TOV_LOCATION_PROP_STARTED = 1,
    TOV_LOCATION_PROP_VALID = 2
};

/* Callback 0: a new fix; its system data is the extension's live tovLocationData. */
enum { TOV_LOCATION_CALLBACK_FIX = 0, TOV_LOCATION_CALLBACK_COUNT = 1 };

TOV_END_DECLS

#endif
