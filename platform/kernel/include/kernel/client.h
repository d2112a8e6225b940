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
#include <cstddef>
#include <cstdint>

#include "kernel/status.h"

namespace kern {

class Instance;

struct FileHandle;
using Handle = FileHandle *;

struct AsyncOp;
using AsyncRequest = AsyncOp *;

struct CallerSpace;
struct RegKey;

// Opens a device by link name on `instance` (the process's default instance
// when null). STATUS_OBJECT_NAME_NOT_FOUND when no such link exists (for
// instance because its driver failed to start). With a caller space, every
// request of the handle carries it: pointers inside request buffers are
// addresses in that space.
Status kOpen(const char *name, Handle *out, Instance *instance = nullptr, CallerSpace *caller = nullptr);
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

// ---- a simulated 32-bit address space of the caller ---------------------
// Requests carry caller pointers in 32-bit words, so a client that passes
// pointers to a driver allocates the memory they point at in its own space.
// Regions never lie below 0x10000 and never touch each other (an unmapped
// page follows each one).
CallerSpace *kCreateCallerSpace();
// Frees every region; regions a driver still holds locked go when unlocked.
void kDestroyCallerSpace(CallerSpace *space);
// A zero-filled region of `bytes` (1 to 256 MB): its 32-bit address, 0 when
// it cannot be placed. *host (optional) receives the bytes behind it.
// `at` (optional, nonzero) asks for that exact address.
uint32_t kCallerAlloc(CallerSpace *space, uint32_t bytes, bool writable, void **host = nullptr, uint32_t at = 0);
// Frees the region that starts at `address` (false when there is none).
bool kCallerFree(CallerSpace *space, uint32_t address);

// ---- the registry of an instance (the default one when null) ------------
// Paths and results as the driver side's (kernel/ddk.h); value types REG_SZ
// and REG_DWORD (kernel/status.h). Nothing is ever written to the machine file.
Status kRegOpenKey(const char *path, RegKey **out, Instance *instance = nullptr);
Status kRegCreateKey(const char *path, RegKey **out, Instance *instance = nullptr);
Status kRegDeleteKey(const char *path, Instance *instance = nullptr);
Status kRegEnumSubkey(RegKey *key, uint32_t index, char *buffer, size_t bufferSize, size_t *needed = nullptr);
Status kRegQueryValue(RegKey *key, const char *name, uint32_t *type, void *data, uint32_t size,
                      uint32_t *needed = nullptr);
Status kRegSetValue(RegKey *key, const char *name, uint32_t type, const void *data, uint32_t bytes);
void kRegCloseKey(RegKey *key);

} // namespace kern
