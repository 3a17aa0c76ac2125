/* A test image whose main calls the loader through its imports: the clock, a failing call
 * whose error it reads back, and the wall clock. It returns 42 when every answer is right,
 * otherwise the number of the first wrong one. */
#include "tov/tov.h"

int main(void) {
    uint64_t first = tovTimerGetMs();
    if (tovTimerGetInt(0) != 1)
        return 1;
    if (tovTimerGetInt(7) != -1 || tovTimerGetError() != TOV_TIMER_ERROR_BAD_ARGUMENT)
        return 2;
    if (tovTimerGetError() != 0)
        return 3;
    /* Milliseconds since 1970: well past 2020. */
    if (tovTimerGetUTC() < 1577836800000LL)
        return 4;
    if (tovTimerGetMs() < first)
        return 5;
    return 42;
}
