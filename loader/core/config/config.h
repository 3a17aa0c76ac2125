// Config: the loader's settings in groups, read from icf configuration text and looked up by
// every module. A setting is known only by the hash of its group and key; its value is a text
// kept once in a pool shared by all settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_config.h"

// A growable array of the store. When an item is added to a full array, the capacity becomes
// the needed count plus 2 (below 16) or plus an eighth of the old capacity.
template <typename T> struct CQaArrayConfig {
    T *items;
    uint32_t count;
    uint32_t capacity;

    // Makes room for needed items in all; false (old array kept) when memory runs out.
    bool reserve(uint32_t needed) noexcept;
};

struct tovConfigSetting {
    uint32_t hash;  // djb2 of group and key, A-Z folded to a-z
    uint32_t value; // offset of the value text in the pool
};

// An index beside one of the store's arrays, so that finding an item does not walk the array:
// open addressing on a 32-bit key, each slot naming its item by position plus one (0: empty).
// Items are never removed; the slots are kept at least twice as many as the items.
struct tovConfigIndexSlot {
    uint32_t key;
    uint32_t ref;
};
struct tovConfigIndex {
    tovConfigIndexSlot *slots;
    uint32_t bits; // 1 << bits slots; 0 before the first item
    uint32_t count;
};

struct tovConfigStore {
    CQaArrayConfig<tovConfigSetting> settings;
    CQaArrayConfig<char> pool;   // zero-terminated texts, each stored once, never removed
    tovConfigIndex settingIndex; // key: the setting's hash; ref: its position in settings
    tovConfigIndex valueIndex;   // key: a hash of the text; ref: its offset in the pool
    // Reader state, reset for each source.
    uint32_t groupHash; // hash of the current group; 0: no group, settings are discarded
    uint8_t active;     // settings are stored only while the last condition held
    char osName[32];
    char deviceClass[32];
    uint32_t deviceIdHash;
};

struct tovConfigGlobals {
    tovConfigStore *store; // null while the module is stopped
};
extern tovConfigGlobals g_tovConfigGlobals;

namespace tov::config {

inline constexpr int32_t kGlobalsSlot = 14;

// Configuration text, read byte by byte. The File module's open files provide it; so does
// text held in memory.
class ByteSource {
  public:
    // The next byte (0 to 255), or -1 at the end.
    virtual int32_t getChar() noexcept = 0;

  protected:
    ~ByteSource() = default;
};

class MemorySource final : public ByteSource {
  public:
    MemorySource(const char *text, size_t size) noexcept
        : text_(reinterpret_cast<const unsigned char *>(text)), size_(size) {}
    int32_t getChar() noexcept override { return pos_ < size_ ? text_[pos_++] : -1; }

  private:
    const unsigned char *text_;
    size_t size_;
    size_t pos_ = 0;
};

// A setting's hash: djb2 with A-Z folded to a-z over the group, continued over the key.
uint32_t settingHash(const char *group, const char *key) noexcept;

// The stored text of a setting, or null (also while the module is stopped). Records nothing.
const char *findText(uint32_t hash) noexcept;

inline constexpr int32_t kLargestSize = INT32_MAX;

// A setting that gives the loader a size in bytes, as the loader takes it for its own use
// (what a game reads of the same setting is unchanged).
struct SizeSetting {
    bool found;      // the setting holds a number
    int64_t asked;   // that number as written, held at the 64-bit limits; fallback when not found
    int32_t size;    // what is used: the number, or fallback instead of one below the smallest
                     // and kLargestSize instead of a larger one; fallback when not found
    const char *key; // the key whose setting holds the number; the last key when none does
};

// The first of keys (null-terminated), each looked up in groups (null-terminated) in turn, whose
// setting holds a number; the other form reads one key in group TOV. Every text that gives no
// size is named in one line on standard error with the size used instead: a number outside
// smallest (0 or more) to kLargestSize, a number followed by more text (read as far as the number
// goes), a text with no number at all. Records no error.
SizeSetting sizeSetting(const char *const *groups, const char *const *keys, int32_t fallback,
                        int32_t smallest = 0) noexcept;
SizeSetting sizeSetting(const char *key, int32_t fallback, int32_t smallest = 0) noexcept;

} // namespace tov::config

extern "C" {
// Module start and stop: an empty store, then every setting gone.
int32_t tovConfigInit() noexcept;
void tovConfigTerminate() noexcept;

// Reads one configuration source to its end. osName and deviceClass are what OS and CLASS
// conditions test, deviceIdHash what ID conditions test; sourceName is for the caller.
tovResult tovConfigReadFile(tov::config::ByteSource *file, const char *osName,
                            const char *deviceClass, uint32_t deviceIdHash,
                            const char *sourceName) noexcept;

// Getters of group TOV.
tovResult tovConfigGetIntTOV(const char *key, int32_t *out) noexcept;
tovResult tovConfigGetStringTOV(const char *key, char *out) noexcept;
// The integer of TOV/key, or defaultValue when it is missing or not an integer.
int32_t tovConfigGet(const char *key, int32_t defaultValue) noexcept;
// The low 8 bits of tovConfigGet.
uint8_t tovConfigGetBool(const char *key, int32_t defaultValue) noexcept;
// The first integer setting of (groups[i], keys[i]), walking both null-terminated lists in
// step; a list that ends first repeats its last entry.
tovResult tovConfigGetIntMany(const char *const *groups, const char *const *keys,
                              int32_t *out) noexcept;
tovResult tovConfigGetInt2(const char *group1, const char *group2, const char *key,
                           int32_t *out) noexcept;
tovResult tovConfigGetString2(const char *group1, const char *group2, const char *key,
                              char *out) noexcept;

// Stores a setting; with replace 0 an existing setting keeps its value. 1 when the store is
// stopped, an argument is null or memory runs out.
tovResult tovConfigSetString(const char *group, const char *key, const char *value,
                             int32_t replace) noexcept;
// The one store operation: name is the key (a scale-factor key refreshes the screen size),
// hash the setting's hash; only replace 1 replaces an existing value.
tovResult SetConfigValue(const char *name, uint32_t hash, const char *value,
                         int32_t replace) noexcept;

// Stores TOV/SCREENSIZE and DispAreaQ (quantised) and SCREENSIZE_NQ and DispArea (pixels).
void tovConfigSetupScreenSize() noexcept;
// Works out the display scale factor and the screen size in pixels; returns width x height.
int32_t tovConfigGetScreenSize_platform(int32_t *width, int32_t *height) noexcept;

// The integer rule: true/on give 1, false/off give 0, else a decimal, 0x hexadecimal or
// leading-0 octal number; 0 on success, 1 when there is no number.
int32_t tovConfigGetIntFromString(const char *text, int32_t *out) noexcept;
}
