// The GL view: the context, the view framebuffer with its colour and depth renderbuffers, and
// the optional multisample framebuffer drawn into and resolved at each frame.
#pragma once

#include <cstdint>

#include "gl/gl.h"

namespace tov::gl {

// Creates the view and its context (UI thread); the context is current nowhere afterwards.
void viewCreate() noexcept;
// Destroys the context and forgets the view (UI thread). The framebuffers are deleted first by
// the context's owner (viewDestroyFramebuffer).
void viewDestroy() noexcept;
// With the context current on the calling thread.
bool viewCreateFramebuffer() noexcept;
void viewUpdateFramebuffer() noexcept;
void viewDestroyFramebuffer() noexcept;
// One presented frame.
void viewShow() noexcept;
bool viewExists() noexcept;

} // namespace tov::gl
