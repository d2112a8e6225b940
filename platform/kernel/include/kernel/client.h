#pragma once
// The client side of the kernel-services layer: what user code (the card
// utility library, test programs, small clients of a driver) uses to reach a
// driver's devices.
//
//   kern::Handle h = nullptr;
//   if (kern::kOpen("dsp0a", &h) == kern::STATUS_SUCCESS) {   // default instance
//       uint32_t w = 0, done = 0;
//       kern::kRead(h, 0xC0000000, &w, 4, &done);              // offset = DSP address
//       kern::kIoControl(h, IOCTL_DSP_HALT, nullptr, 0, nullptr, 0, &done);
//       kern::kClose(h);
//   }
//
// Names: a bare name ("dsp0a") is looked up under "\DosDevices\"; a name that
// starts with '\' is a full object path ("\Device\dsp0a", "\DosDevices\dsp0a").
// The first open of an instance brings it up: it reads the machine file,
// builds the simulated hardware and starts the drivers the registry lists.
//
// Every request carries the handle that opened it (the driver sees it as the
// request's file). Device controls are buffered: the driver sees one system
// buffer of max(in, out) bytes holding the input, zero beyond it; up to
// `out` bytes of the result are copied back. Reads and writes are direct: the
// driver works on the caller's buffer itself, so for the asynchronous forms
// the buffers must stay valid until the request has completed.
//
// Close: the driver's cleanup runs at once; its close follows when the last
// request of the handle has completed. Asynchronous requests stay valid (and
// must be released) after their handle is closed.
//
// All functions are thread-safe. Lengths are bytes.
#include <cstdint>

#include "kernel/status.h"

namespace kern {

class Instance;

struct FileHandle;
using Handle = FileHandle *;

struct AsyncOp;
using AsyncRequest = AsyncOp *;

// Opens a device by link name on `instance` (the process's default instance
// when null). STATUS_OBJECT_NAME_NOT_FOUND when no such link exists (for
// instance because its driver failed to start).
Status kOpen(const char *name, Handle *out, Instance *instance = nullptr);
// Cleanup now, close after the handle's outstanding requests. The handle must
// not be used afterwards.
Status kClose(Handle h);

// Synchronous forms: return the request's final status; *done (optional)
// receives its information field (bytes moved or returned).
Status kRead(Handle h, uint64_t offset, void *buffer, uint32_t length, uint32_t *done = nullptr);
Status kWrite(Handle h, uint64_t offset, const void *buffer, uint32_t length, uint32_t *done = nullptr);
Status kIoControl(Handle h, uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                  uint32_t *returned = nullptr);

// Asynchronous forms: *op always receives a request object when the handle is
// valid; the result is STATUS_PENDING while the request is in progress, else
// its final status. The caller waits for it and releases it.
Status kReadAsync(Handle h, uint64_t offset, void *buffer, uint32_t length, AsyncRequest *op);
Status kWriteAsync(Handle h, uint64_t offset, const void *buffer, uint32_t length, AsyncRequest *op);
Status kIoControlAsync(Handle h, uint32_t code, const void *in, uint32_t inLength, void *out, uint32_t outLength,
                       AsyncRequest *op);

// Waits up to timeoutMs (negative: without limit) for completion. Returns the
// final status, or STATUS_TIMEOUT while still pending; *information receives
// the information field once completed.
Status kWait(AsyncRequest op, int64_t timeoutMs, uint32_t *information = nullptr);
// True once the request has completed.
bool kDone(AsyncRequest op);
// Asks the driver to cancel (its cancel routine runs when it set one).
// Returns false when the request had already completed or had no cancel routine.
bool kCancel(AsyncRequest op);
// Releases the request object. A request still pending is cancelled and
// waited for first.
void kRelease(AsyncRequest op);

} // namespace kern
