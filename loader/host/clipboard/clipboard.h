// The system clipboard as text: the interactive back end uses the window system's clipboard,
// the headless one an in-memory clipboard that tests fill with text or with a non-text item.
#pragma once

#include <cstddef>

#include "host/dialog/dialog.h"

namespace tov::host::clipboard {

class Service {
  public:
    virtual void setText(const char *text) noexcept = 0;
    // When the clipboard holds text: copies at most size - 1 of its bytes and a terminating
    // zero into buffer (nothing when buffer is null or size is 0), sets *length to the text's
    // full length in bytes and returns true. Otherwise returns false and leaves buffer alone.
    virtual bool getText(char *buffer, size_t size, size_t *length) noexcept = 0;

  protected:
    ~Service() = default;
};

// The service in use: the headless one until another is installed. Used on the UI thread.
Service &service() noexcept;
// Installs a service (kept by pointer); null restores the headless one.
void setService(Service *service) noexcept;
// Installs the service that matches the host back end chosen at start.
void choose(BackEnd backEnd) noexcept;
// The window system's clipboard, or null when SDL's video could not start.
Service *sdlService() noexcept;

namespace headless {
// What the in-memory clipboard holds: text, an item that is not text, or nothing.
void setText(const char *text) noexcept;
void setNonTextItem() noexcept;
void clear() noexcept;
} // namespace headless

} // namespace tov::host::clipboard
