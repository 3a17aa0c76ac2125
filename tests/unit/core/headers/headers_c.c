/*
 * Reports sizeof(tovWord) as a C compiler sees it.
 */
#include "tov/tov.h"

int tov_headers_c_word_size(void) { return (int)sizeof(tovWord); }
