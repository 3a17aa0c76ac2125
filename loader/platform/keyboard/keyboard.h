// The Keyboard module: the up/down state of 214 key codes latched once a frame, key and
// character events, a 16-character queue, the abstract game keys mapped from the configuration,
// key names, and the soft keyboard that brings text input from the host while character input
// is on.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_keyboard.h"

namespace tov::keyboard {

inline constexpr int32_t kGlobalsSlot = 5;
inline constexpr int32_t kKeyCount = 214;
inline constexpr int32_t kMapSize = 16;
inline constexpr int32_t kQueueSize = 16;

struct MapEntry {
    int32_t abstractKey;
    int32_t keyCode;
};

} // namespace tov::keyboard

// Key states are written by the UI thread (soft keyboard, pointer emulation) and latched by the
// loader thread, so they are atomics changed by read-modify-write operations. The character
// queue is appended on the UI thread and read on the loader thread: a mutex of the module's
// source guards it.
struct tovKeyboardGlobals {
    uint32_t reserved;
    uint32_t capabilityPresent;
    uint32_t capabilityValue;
    std::atomic<uint8_t> pending[tov::keyboard::kKeyCount];
    std::atomic<uint8_t> current[tov::keyboard::kKeyCount];
    tov::keyboard::MapEntry map[tov::keyboard::kMapSize]; // written at start only
    uint16_t queue[tov::keyboard::kQueueSize];
    uint8_t queueHead;
    uint8_t queueCount;
    uint8_t rotateDirectionKeys;
    std::atomic<uint8_t> charInput;
    std::atomic<uint8_t> started;
};

extern tovKeyboardGlobals g_tovKeyboardGlobals;

extern "C" {

int32_t tovKeyboardInit() noexcept;
void tovKeyboardTerminate() noexcept;

// A key went down (non-zero) or up (0).
void tovKeyboardSetKeyState(int32_t key, int32_t pressed) noexcept;
// Native character codes '0' to '9' become keys 13 to 22 (result 1); others are ignored (0).
int32_t tovKeyboardSetKeyStateNative(int32_t native, int32_t pressed) noexcept;
int32_t tovKeyboardNativeKeyTotovKey(int32_t native) noexcept;
// Queues a character of the soft keyboard while character input is on.
void tovKeyboardAddChar(uint16_t character) noexcept;
// Non-zero: releases every key that is down first (with events). Then clears both states and
// the queue.
void tovKeyboardClear(int32_t sendReleases) noexcept;
// The key of the first map entry of an abstract key, else 0.
int32_t tovKeyboardGetAbstractGameKeyMapping(int32_t abstractKey) noexcept;
// Shell entries, UI thread: the interface orientation changed; the delayed redisplay.
void tovKeyboardSetOrientation() noexcept;
void tovKeyboardRedisplay() noexcept;
// The key code of a configuration name, or 0.
int32_t tovKeyboardCodeFromKeyMappingName(const char *name) noexcept;

} // extern "C"

namespace tov::keyboard {

// The soft keyboard's key-input view, UI thread: text typed, deletions and dictation notices.
// Text is UTF-8 from the host; it reaches the module as 16-bit code units.
void insertText(const char *utf8) noexcept;
void insertText16(const uint16_t *units, size_t count) noexcept;
void deleteBackward() noexcept;
void dictationRecordingDidEnd() noexcept;
void dictationRecognitionFailed() noexcept;
// True while a key-input view is shown.
bool softKeyboardShown() noexcept;

// The clock of the backspace burst rule, in seconds (tests replace it; null: monotonic).
using Clock = double (*)();
void setClock(Clock clock) noexcept;

// The delay of the soft keyboard's redisplay after an orientation change.
inline constexpr uint32_t kRedisplayDelayMs = 500;

// Puts the module's entries into the shell's hook table and its text sink into the host window.
void installHooks() noexcept;

} // namespace tov::keyboard
