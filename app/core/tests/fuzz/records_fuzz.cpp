// Fuzz target for the record readers: any bytes, as a record or as a project or
// template file, must decode without a crash or an out-of-bounds read, and what
// was decoded must encode and decode again to the same bytes.
#include "appstate.h"
#include "messages_fake.h"
#include "projectfile.h"
#include "recordcodec.h"
#include "templatefile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <class R> void decodeAndRecode(const char *data, qint64 size)
{
    R first;
    qint64 used = decodeRecord(first, data, size);
    check(used >= 0 && used <= size);
    QByteArray once = encodeRecord(first);
    check(once.size() == encodedSize(first));
    // Nothing was cut short: the encoding is exactly the bytes read.
    if (used < size)
        check(once == QByteArray(data, used));
    R second;
    check(decodeRecord(second, once) == once.size());
    check(encodeRecord(second) == once);
}

// Inputs up to this many bytes are also read as files: a project with a
// history ring of about fifty slots.
constexpr qint64 kMaxFileBytes = HistoryOffset + 50 * HistorySlotSize;
constexpr qint64 kMaxSlots = 52;

struct FileReaders {
    QString dir;
    std::unique_ptr<AppState> state = std::make_unique<AppState>();
    FakeMessageService msgs;

    FileReaders()
    {
        // In memory when the machine has a memory file system: every input is
        // written twice, and the fuzzer need not wait for a disk.
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        dir = base + QStringLiteral("/orvo-records-fuzz-%1").arg(::getpid());
        QDir().mkpath(dir);
        state->ProjectPath = dir + QStringLiteral("/p");
        setMessageService(&msgs);
    }
    ~FileReaders() { QDir(dir).removeRecursively(); }

    void run(const char *data, qint64 size)
    {
        for (const char *ext : {".ndt", ".n01"}) {
            QFile f(state->ProjectPath + QLatin1String(ext));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            f.write(data, size);
        }
        AppState &s = *state;
        ReadProjectHeader(s);
        ReadProjectSetup(s);
        // Every slot of the history ring the file holds and one beyond, as the
        // production report reads them (one open for all), then single reads.
        TTestResult r;
        const qint64 inRing = size > HistoryOffset ? (size - HistoryOffset) / HistorySlotSize + 1 : 1;
        if (!OpenProjectFile(s)) {
            for (qint32 n = 1; n <= qint32(std::min<qint64>(inRing + 1, kMaxSlots)); ++n)
                GetHistoryRecord(s, n, r);
            CloseProjectFile(s);
        }
        for (qint32 n : {1, 2, 1000, -1})
            ReadHistoryRecord(s, n, r);
        s.TemplateSet = 0;
        for (qint16 slot = 1; slot <= 5; ++slot) {
            s.TemplateSlot = slot;
            for (qint32 c = 0; c <= 5; ++c)
                ReadTemplateData(s, c);
        }
        msgs.calls.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t n)
{
    static FileReaders files;
    const char *data = reinterpret_cast<const char *>(bytes);
    const qint64 size = qint64(n);
    if (!data)
        data = "";
    decodeAndRecode<TProject>(data, size);
    decodeAndRecode<TProjectHeader>(data, size);
    decodeAndRecode<TTestResult>(data, size);
    decodeAndRecode<TTemplateSet>(data, size);
    decodeAndRecode<TDioSettings>(data, size);
    decodeAndRecode<TIniSettings>(data, size);
    decodeAndRecode<TLegacyLimitSet>(data, size);
    if (size <= kMaxFileBytes)
        files.run(data, size);
    return 0;
}
