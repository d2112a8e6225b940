#pragma once
// The ten entries of the DSP analyzer library the program calls, behind one
// interface. Acquisition and the data fill call only this; the production
// implementation binds libgorlan.so by entry name (dspLibrary()), tests use
// DspLibraryFake (dsplibrary_fake.h).
//
// Every call returns the entry's own result or, when the library or the entry
// cannot be reached, the binder's error value (48 "Error in loading DLL", 453
// "Specified DLL function not found") with `value` 0. Arguments follow the
// library's standard-call forms; references are the by-reference arguments the
// library may write back.
#include "errors.h"

#include <QString>
#include <QtGlobal>

#include <memory>

struct DspResult {
    qint32 value = 0; // the entry's result (full 32 bits)
    OrvoError error;  // number 0: the entry was called

    bool failed() const { return error.isError(); }
};

class DspLibrary
{
  public:
    virtual ~DspLibrary() = default;

    // Card start: 0 ready, -5 not a 4- or 8-channel module, any other value an error.
    virtual DspResult Init32_8ch() = 0;
    // Card start without the module check; 0 = running.
    virtual DspResult Init32() = 0;

    virtual DspResult SetAvgMode(qint32 mode) = 0;
    // range: frequency range (written back: the range reached); ratio: sample-rate ratio.
    virtual DspResult SetFrange(double &range, double &ratio) = 0;
    // blockSize: written back with the size applied.
    virtual DspResult SetBSize(qint32 &blockSize) = 0;
    // fullScale: written back with the full scale reached.
    virtual DspResult SetChannel(qint16 channel, double &fullScale, double sensitivity, qint16 triggerChannel,
                                 double triggerLevelPercent, qint16 triggerDelayPercent,
                                 qint32 blockSize) = 0;
    virtual DspResult SetTrig(qint16 triggerChannel, double levelPercent, qint16 delayPercent,
                              qint32 blockSize) = 0;

    // averages: 0 reads the card's count back into it.
    virtual DspResult StartMAV32C(qint32 &averages) = 0;
    // 4 nothing new, 2 armed, 3 triggered, 0 data ready (count = averages done).
    // autoA and autoB take blockSize / 2 floats, cross blockSize floats.
    virtual DspResult GetMAVGStatus(qint32 &blockSize, qint32 &count, float *autoA, float *autoB,
                                    float *cross) = 0;
    // Copies count floats of channel's time record of the last measurement into buffer;
    // returns the overload word, also written into overloads.
    virtual DspResult GetFloatArr(qint32 channel, float *buffer, qint32 count, qint32 &overloads) = 0;
};

// The program's library: binds libgorlan.so from the code folder on first use.
DspLibrary &dspLibrary();

// A library bound from libraryPath (empty: libgorlan.so in the code folder), each entry on
// its first call.
std::unique_ptr<DspLibrary> makeDspLibrary(const QString &libraryPath = QString());
