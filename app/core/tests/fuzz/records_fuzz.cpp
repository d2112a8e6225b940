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

struct FileReaders {
    QString dir;
    std::unique_ptr<AppState> state = std::make_unique<AppState>();
    FakeMessageService msgs;

    FileReaders()
    {
        dir = QDir::tempPath() + QStringLiteral("/orvo-records-fuzz-%1").arg(::getpid());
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
        TTestResult r;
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
    if (size <= 1 << 16)
        files.run(data, size);
    return 0;
}
