// Opening a URL with the system: the desktop back end hands http, https and mailto URLs to the
// desktop's opener; the headless one records each URL and answers from a script.
#pragma once

#include <cstdint>

#include "host/dialog/dialog.h"

namespace tov::host::url {

class Opener {
  public:
    // True when the system took the URL. Called on the thread that asks.
    virtual bool open(const char *url) noexcept = 0;

  protected:
    ~Opener() = default;
};

// The opener in use: the headless one until another is installed.
Opener &opener() noexcept;
void setOpener(Opener *opener) noexcept;
// Installs the opener that matches the host back end chosen at start.
void choose(BackEnd backEnd) noexcept;
// Starts "xdg-open <url>" as a program with an argument vector (no shell), for the schemes
// http, https and mailto only.
Opener &desktopOpener() noexcept;

// A URL's scheme is letters, digits, '+', '-' and '.' after a first letter, followed by ':';
// the URL holds no spaces or control characters. False for null.
bool isWellFormed(const char *url) noexcept;
// True when url's scheme is scheme (compared without case).
bool hasScheme(const char *url, const char *scheme) noexcept;

namespace headless {
// Answers for the next URLs, in order (at most 16 kept); then the default answer, false unless
// changed.
void scriptAnswers(const bool *answers, int32_t count) noexcept;
void setDefaultAnswer(bool opened) noexcept;
// URLs asked for since the last reset and the last of them (empty when none).
int32_t requestCount() noexcept;
const char *lastUrl() noexcept;
void reset() noexcept;
} // namespace headless

} // namespace tov::host::url
