// What the device properties need from other modules, one function each, so that their tests
// can run without those modules.
#pragma once

#include <cstdint>

namespace tov::device::seam {

// Keyboard: the soft-key values of properties 17 and 18 it writes into the device globals at
// its start, and whether abstract game key 210 is mapped to key 73.
int32_t softKey(int32_t property) noexcept;
bool key210MappedTo73() noexcept;
// Surface: the blit direction, the fixed user orientation and the current orientation.
int32_t userOrientation() noexcept;
// Shell: -1 while proximity monitoring is off, else 1 while the sensor is covered.
int32_t proximity() noexcept;
// Device identifier: the device's unique identifier text.
const char *uniqueId() noexcept;

} // namespace tov::device::seam
