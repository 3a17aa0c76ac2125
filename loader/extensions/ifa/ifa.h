// The advertising-identifier bridge ("tovIOSIFA"): the identifier the user lets advertisers
// see, as text.
#pragma once

#include <cstdint>

extern "C" {

void tovIOSIFARegisterExt() noexcept;
int32_t tovIOSIFAInit() noexcept;
void tovIOSIFATerminate() noexcept;
// The advertising identifier, or the empty text while the user does not allow tracking. The
// text stays valid until the next call.
const char *tovIOSIFA_getValue() noexcept;

} // extern "C"
