// What the ad bridges share: the texts their events hand to the game, placing a banner on an
// edge of a view, log lines, and the callback registrations their UI-thread entries make.
#pragma once

#include <cstdint>
#include <string>

#include "extensions/bridge/bridge.h"

namespace tov::adkit {

// A copy of text in OS memory that stays valid for the rest of the run, for a payload record to
// point at; null for an empty text or when out of memory. Equal texts share one copy, so the
// ids and zones a network keeps reporting cost their memory once and nobody has to free them.
const char *payloadText(const std::string &text) noexcept;

// Where a banner of the given size sits, centred across the horizontal extent, on the top edge
// or on the bottom edge of the vertical extent.
struct Placement {
    float x, y;
};
Placement placeBanner(float horizontalExtent, float verticalExtent, float width, float height,
                      bool bottom) noexcept;

// One line to the system log.
void log(const char *line) noexcept;

// A RegCB or UnRegCB entry: the game's function on callbackId with null user data, made on the
// UI thread as every entry of these bridges runs there, so it belongs to the calling thread.
tovResult registerOnUI(const tov::bridge::Bridge &bridge, int32_t callbackId,
                       tovCallbackFn function) noexcept;
tovResult unregisterOnUI(const tov::bridge::Bridge &bridge, int32_t callbackId,
                         tovCallbackFn function) noexcept;

} // namespace tov::adkit
