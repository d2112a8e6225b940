/*
 * Answers library calls from a script held in public fields. Each call passes through answer(),
 * which records its text and then picks the scripted failure or the next queued result. Some
 * methods then write values back to the caller, but only when the call did not fail. The text is
 * built before that, so it shows what was asked for, not what was reached.
 */
#include "dsplibrary_fake.h"

#include <algorithm>
#include <cstring>

namespace
{
QString num(double v)
{
    // Ten significant digits hide binary rounding: 0.1 + 0.2 is recorded as "0.3", and 10.0 as
    // "10".
    return QString::number(v, 'g', 10);
}
} // namespace

QStringList DspLibraryFake::names() const
{
    QStringList out;
    for (const auto &c : calls)
        out << c.left(c.indexOf(QLatin1Char('(')));
    return out;
}

int DspLibraryFake::count(const QString &entry) const
{
    // Whole names are compared, so "Init32" does not count calls of "Init32_8ch".
    return int(names().count(entry));
}

DspResult DspLibraryFake::answer(const QString &entry, const QString &call)
{
    calls << call;
    DspResult r;
    // A failure wins over queued results and consumes none, so the queue resumes where it stood
    // once the failure is cleared.
    if (auto f = failures.find(entry); f != failures.end()) {
        r.error = makeError(f->second, entry,
                            f->second == ErrNo::DllLoad ? QStringLiteral("Error in loading DLL")
                                                        : QStringLiteral("Specified DLL function not found"));
        return r;
    }
    // With 5 and 0 queued, the first call returns 5 and the second 0.
    if (auto q = results.find(entry); q != results.end() && !q->second.empty()) {
        r.value = q->second.front();
        q->second.pop_front();
    }
    return r;
}

DspResult DspLibraryFake::Init32_8ch()
{
    return answer(QStringLiteral("Init32_8ch"), QStringLiteral("Init32_8ch()"));
}

DspResult DspLibraryFake::Init32()
{
    return answer(QStringLiteral("Init32"), QStringLiteral("Init32()"));
}

DspResult DspLibraryFake::SetAvgMode(qint32 mode)
{
    return answer(QStringLiteral("SetAvgMode"), QStringLiteral("SetAvgMode(%1)").arg(mode));
}

DspResult DspLibraryFake::SetFrange(double &range, double &ratio)
{
    auto r =
        answer(QStringLiteral("SetFrange"), QStringLiteral("SetFrange(%1, %2)").arg(num(range), num(ratio)));
    if (!r.failed() && rangeReached != 0)
        range = rangeReached;
    return r;
}

DspResult DspLibraryFake::SetBSize(qint32 &blockSize)
{
    auto r = answer(QStringLiteral("SetBSize"), QStringLiteral("SetBSize(%1)").arg(blockSize));
    if (!r.failed() && blockSizeApplied != 0)
        blockSize = blockSizeApplied;
    return r;
}

DspResult DspLibraryFake::SetChannel(qint16 channel, double &fullScale, double sensitivity,
                                     qint16 triggerChannel, double triggerLevelPercent,
                                     qint16 triggerDelayPercent, qint32 blockSize)
{
    // Each arg() fills the lowest markers left, so the chain must follow the parameter order; the
    // two-text form fills %2 and %3 together.
    auto r = answer(QStringLiteral("SetChannel"), QStringLiteral("SetChannel(%1, %2, %3, %4, %5, %6, %7)")
                                                      .arg(channel)
                                                      .arg(num(fullScale), num(sensitivity))
                                                      .arg(triggerChannel)
                                                      .arg(num(triggerLevelPercent))
                                                      .arg(triggerDelayPercent)
                                                      .arg(blockSize));
    if (!r.failed() && fullScaleReached != 0)
        fullScale = fullScaleReached;
    return r;
}

DspResult DspLibraryFake::SetTrig(qint16 triggerChannel, double levelPercent, qint16 delayPercent,
                                  qint32 blockSize)
{
    return answer(QStringLiteral("SetTrig"), QStringLiteral("SetTrig(%1, %2, %3, %4)")
                                                 .arg(triggerChannel)
                                                 .arg(num(levelPercent))
                                                 .arg(delayPercent)
                                                 .arg(blockSize));
}

DspResult DspLibraryFake::StartMAV32C(qint32 &averages)
{
    return answer(QStringLiteral("StartMAV32C"), QStringLiteral("StartMAV32C(%1)").arg(averages));
}

DspResult DspLibraryFake::GetMAVGStatus(qint32 &blockSize, qint32 &count, float *, float *, float *)
{
    auto r = answer(QStringLiteral("GetMAVGStatus"), QStringLiteral("GetMAVGStatus(%1)").arg(blockSize));
    if (r.failed())
        return r;
    // The status replaces the value answer() took from results, so polls are scripted through
    // statuses.
    Status s{4, 0};
    if (!statuses.empty()) {
        s = statuses.front();
        statuses.pop_front();
    }
    count = s.count;
    r.value = s.status;
    return r;
}

DspResult DspLibraryFake::GetFloatArr(qint32 channel, float *buffer, qint32 count, qint32 &overloads)
{
    auto r =
        answer(QStringLiteral("GetFloatArr"), QStringLiteral("GetFloatArr(%1, %2)").arg(channel).arg(count));
    if (r.failed())
        return r;
    // Runs before the lookup, so a record the callback adds or replaces is the one copied.
    if (onGetFloatArr)
        onGetFloatArr(channel);
    // count is tested before the cast, since a negative one would become a huge size. With count
    // 4096 and a record of 1000 floats, 1000 are copied and the other 3096 stay as they were.
    if (auto it = records.find(channel); it != records.end() && buffer && count > 0) {
        std::size_t n = std::min<std::size_t>(std::size_t(count), it->second.size());
        std::memcpy(buffer, it->second.data(), n * sizeof(float));
    }
    overloads = r.value;
    return r;
}
