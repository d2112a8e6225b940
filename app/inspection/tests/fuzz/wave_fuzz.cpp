// The wave check and the password-hash parser take outside bytes: neither may
// crash, hang or read past what it was given.
#include "password.h"
#include "sounds.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    (void)checkWave(buffer);

    // A hash line parsed, never derived (a huge iteration count is refused by parse itself).
    (void)ManagerPassword::parse(QString::fromLatin1(bytes));
    return 0;
}
