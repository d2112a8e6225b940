#pragma once
// Status values shared by the kernel-services layer, its drivers and its
// clients. The numbers are the classic 32-bit status codes, so a driver can
// pass them through unchanged and a client can test them by value.
#include <cstdint>

namespace kern {

using Status = int32_t;

constexpr Status STATUS_SUCCESS = 0;
constexpr Status STATUS_TIMEOUT = 0x00000102;
constexpr Status STATUS_PENDING = 0x00000103;
constexpr Status STATUS_BUFFER_OVERFLOW = static_cast<Status>(0x80000005u);
constexpr Status STATUS_DEVICE_OFF_LINE = static_cast<Status>(0x80000010u);
constexpr Status STATUS_NO_MORE_ENTRIES = static_cast<Status>(0x8000001Au);
constexpr Status STATUS_UNSUCCESSFUL = static_cast<Status>(0xC0000001u);
constexpr Status STATUS_NOT_IMPLEMENTED = static_cast<Status>(0xC0000002u);
constexpr Status STATUS_ACCESS_VIOLATION = static_cast<Status>(0xC0000005u);
constexpr Status STATUS_INVALID_HANDLE = static_cast<Status>(0xC0000008u);
constexpr Status STATUS_INVALID_PARAMETER = static_cast<Status>(0xC000000Du);
constexpr Status STATUS_NO_SUCH_DEVICE = static_cast<Status>(0xC000000Eu);
constexpr Status STATUS_INVALID_DEVICE_REQUEST = static_cast<Status>(0xC0000010u);
constexpr Status STATUS_CONFLICTING_ADDRESSES = static_cast<Status>(0xC0000018u);
constexpr Status STATUS_ACCESS_DENIED = static_cast<Status>(0xC0000022u);
constexpr Status STATUS_BUFFER_TOO_SMALL = static_cast<Status>(0xC0000023u);
constexpr Status STATUS_OBJECT_NAME_INVALID = static_cast<Status>(0xC0000033u);
constexpr Status STATUS_OBJECT_NAME_NOT_FOUND = static_cast<Status>(0xC0000034u);
constexpr Status STATUS_OBJECT_NAME_COLLISION = static_cast<Status>(0xC0000035u);
constexpr Status STATUS_DEVICE_ALREADY_ATTACHED = static_cast<Status>(0xC0000038u);
constexpr Status STATUS_DELETE_PENDING = static_cast<Status>(0xC0000056u);
constexpr Status STATUS_INSUFFICIENT_RESOURCES = static_cast<Status>(0xC000009Au);
constexpr Status STATUS_DEVICE_NOT_READY = static_cast<Status>(0xC00000A3u);
constexpr Status STATUS_NOT_SUPPORTED = static_cast<Status>(0xC00000BBu);
constexpr Status STATUS_DEVICE_DOES_NOT_EXIST = static_cast<Status>(0xC00000C0u);
constexpr Status STATUS_CANCELLED = static_cast<Status>(0xC0000120u);
constexpr Status STATUS_DEVICE_NOT_CONNECTED = static_cast<Status>(0xC000009Du);
constexpr Status STATUS_NOT_FOUND = static_cast<Status>(0xC0000225u);

// Registry value types (the classic numbers), for both sides of the layer.
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_DWORD = 4;

// Success and informational values have the top bit clear.
constexpr bool statusOk(Status s)
{
    return s >= 0;
}

} // namespace kern
