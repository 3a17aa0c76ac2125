// Audio input from the host: a capture stream hands blocks of signed 16-bit interleaved frames
// to its capture function. The interactive back end records the default microphone through
// SDL2; the headless one makes a known signal (a counter or a tone) and delivers a block only
// when a test asks for it, on the test's thread.
#pragma once

#include <cstdint>

#include "host/audio/audio.h"
#include "host/dialog/dialog.h"

namespace tov::host::audio {

// Receives frames frames (frames x channels values) just recorded. Runs on the back end's
// capture thread; closing the stream waits for a running call.
using Capture = void (*)(void *context, const int16_t *samples, int32_t frames);

struct InputStream;

class InputService {
  public:
    // A new stream, not yet recording; null when the device or the permission was refused.
    virtual InputStream *open(const StreamFormat &format, Capture capture,
                              void *context) noexcept = 0;
    // Starts recording; false when the device would not start.
    virtual bool start(InputStream *stream) noexcept = 0;
    // Stops recording. immediate: blocks not yet delivered are dropped; otherwise the block in
    // progress may still be delivered.
    virtual void stop(InputStream *stream, bool immediate) noexcept = 0;
    // Waits for a running capture call and frees the stream.
    virtual void close(InputStream *stream) noexcept = 0;

  protected:
    ~InputService() = default;
};

// The service in use: the headless one until another is installed.
InputService &input() noexcept;
// Installs a service (null restores the headless one).
void setInput(InputService *service) noexcept;
// The SDL2 capture service, or null when SDL's audio could not start.
InputService *sdlInput() noexcept;

namespace headless_input {

InputService &service() noexcept;

// What the headless microphone hears. Counter: the n-th value recorded since the stream opened
// is n (wrapping at 16 bits). Tone: a sine of the frequency and amplitude in every channel.
enum class Signal : uint8_t { Counter, Tone };
struct Script {
    Signal signal = Signal::Counter;
    int32_t toneHz = 440;
    int16_t amplitude = 8000;
    bool refuseOpen = false;  // the user refused the microphone: open gives null
    bool refuseStart = false; // the device does not start
};
void setScript(const Script &script) noexcept;

struct Status {
    bool open;
    bool recording;
    StreamFormat format;
    uint64_t valuesDelivered;
    int32_t stops;          // stop calls since the reset
    bool lastStopImmediate; // what the last stop asked
    int32_t opens;          // streams opened since the reset
    int32_t closes;
};
Status status() noexcept;
// Delivers one block of the open stream's block size to its capture function on the calling
// thread, when it is recording; the frames delivered (0 when nothing records).
int32_t deliver() noexcept;
// Back to no stream, the counter signal, nothing refused and zero counts.
void reset() noexcept;

} // namespace headless_input

} // namespace tov::host::audio
