#pragma once
// A DSP library that records every call and answers from a script, for tests
// of acquisition and the data fill (and a stub for benchmarks).
//
// Calls are recorded as text with their arguments, e.g.
//   "SetChannel(2, 0.2, 1, 1, 10, 10, 8192)"
// Unscripted entries return 0. A failure set for an entry (bind error 48 or 453)
// is returned by every call of that entry until cleared.
#include "dsplibrary.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <vector>

class DspLibraryFake : public DspLibrary
{
  public:
    struct Status {
        qint32 status = 0;
        qint32 count = 0;
    };

    DspResult Init32_8ch() override;
    DspResult Init32() override;
    DspResult SetAvgMode(qint32 mode) override;
    DspResult SetFrange(double &range, double &ratio) override;
    DspResult SetBSize(qint32 &blockSize) override;
    DspResult SetChannel(qint16 channel, double &fullScale, double sensitivity, qint16 triggerChannel,
                         double triggerLevelPercent, qint16 triggerDelayPercent, qint32 blockSize) override;
    DspResult SetTrig(qint16 triggerChannel, double levelPercent, qint16 delayPercent,
                      qint32 blockSize) override;
    DspResult StartMAV32C(qint32 &averages) override;
    DspResult GetMAVGStatus(qint32 &blockSize, qint32 &count, float *autoA, float *autoB,
                            float *cross) override;
    DspResult GetFloatArr(qint32 channel, float *buffer, qint32 count, qint32 &overloads) override;

    // Every call in order.
    QStringList calls;
    // Names of the calls only ("Init32_8ch", "SetChannel", ...), in order.
    QStringList names() const;
    int count(const QString &entry) const;

    // Results per entry name, consumed front first; an empty queue answers 0.
    std::map<QString, std::deque<qint32>> results;
    // Status polls, consumed front first; an empty queue answers {4, 0} (nothing new).
    std::deque<Status> statuses;
    // Entries that fail with a bind error (number 48 or 453).
    std::map<QString, int> failures;
    void failEntry(const QString &entry, int number) { failures[entry] = number; }

    // Time records the card delivers, per channel (GetFloatArr copies min(count, size)
    // values; with no record for the channel it leaves the buffer as it is).
    std::map<qint32, std::vector<float>> records;
    // Called for every GetFloatArr before copying (a test can change records per hit).
    std::function<void(qint32 channel)> onGetFloatArr;

    // What the card writes back: the reachable full scale (0 = unchanged), the block
    // size applied (0 = unchanged), the range reached (0 = unchanged).
    double fullScaleReached = 0;
    qint32 blockSizeApplied = 0;
    double rangeReached = 0;

  private:
    DspResult answer(const QString &entry, const QString &call);
};
