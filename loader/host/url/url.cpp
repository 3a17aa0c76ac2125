// Choice of the URL opener and the URL checks the openers share.
#include "host/url/url.h"

#include "host/installed/installed.h"

namespace tov::host::url {

Opener &headlessOpener() noexcept;

namespace {

// opener() passes headlessOpener to get, so that is the opener in use until setOpener installs
// another.
Installed<Opener> g_opener;

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    // Only ASCII capitals are lowered and every other byte passes unchanged, so hasScheme expects
    // its scheme argument already in lower case.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

Opener &opener() noexcept {
    return g_opener.get(headlessOpener);
}

void setOpener(Opener *opener) noexcept {
    g_opener.set(opener);
}

void choose(BackEnd backEnd) noexcept {
    // Only the Sdl back end gets the desktop opener; any other back end installs null.
    setOpener(backEnd == BackEnd::Sdl ? &desktopOpener() : nullptr);
}

bool isWellFormed(const char *url) noexcept {
    if (!url || !isLetter(url[0]))
        return false;
    const char *p = url + 1;
    // "mailto:x" stops at the ':' after "mailto"; "1http:" already failed the first-letter test,
    // and "ht tp:" stops at the space and fails below.
    while (isLetter(*p) || (*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.')
        ++p;
    if (*p != ':')
        return false;
    // From the colon on, space, control bytes and DEL are refused; bytes from 0x80 up pass,
    // because they are compared as unsigned.
    for (; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool hasScheme(const char *url, const char *scheme) noexcept {
    if (!url || !scheme)
        return false;
    for (; *scheme; ++url, ++scheme)
        if (lower(*url) != *scheme)
            return false;
    return *url == ':';
}

} // namespace tov::host::url
