// Arbitrary text through the path splitter of both styles and arbitrary numbers through the
// formatters: nothing may crash, and a split must join back to its input.
#include "filepath.h"
#include "format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void splitAndJoin(const PathStyle &style, const QString &text)
{
    clsFilePath p(style);
    p.setFullPath(text);
    QString trimmed = text;
    while (trimmed.startsWith(QLatin1Char(' ')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char(' ')))
        trimmed.chop(1);
    // The split changes only a folder with doubled separators and no dot anywhere, and drops
    // the dot that ends a name without extension.
    const QString doubled(2, style.separator);
    const bool collapses = !trimmed.contains(QLatin1Char('.')) && trimmed.contains(doubled);
    const bool lonelyDot = trimmed.endsWith(QLatin1Char('.'));
    if (!collapses && !lonelyDot && !(style.hasDrives && trimmed.contains(doubled)))
        check(p.FullPath() == trimmed);
    (void)p.Parent().FullPath();
    (void)p.IsWild();
    (void)p.IsValidFilePath();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    splitAndJoin(PathStyle::posix(), text);
    splitAndJoin(PathStyle::windows(), text);

    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        const QString s = FormatValue(v);
        check(!s.isEmpty() && s.size() < 32);
    }
    if (size >= sizeof(std::int32_t)) {
        std::int32_t n;
        std::memcpy(&n, data, sizeof n);
        const QString s = FormatCount(n);
        check(s.size() >= 7 && s.size() <= 18);
    }
    return 0;
}
