// The device's platform stop: nothing to do on this system. In a file of its own, so that a
// program that brings its own (a test that logs the stop) links without this one.
#include "exec/exec.h"

extern "C" void tovDeviceTerminate_platform() noexcept {}
