// The production DspLibrary: the entries of libgorlan.so in their standard-call
// forms, bound by name through the binder at their first call.
#include "dsplibrary.h"

#include <cstdint>

#include "dspbinder.h"

namespace
{

// The entries' C signatures, as the library exports them.
extern "C" {
using Init32Fn = std::int32_t();
using SetAvgModeFn = std::int32_t(std::int32_t);
using SetFrangeFn = std::int32_t(double *, double *);
using SetBSizeFn = std::int32_t(std::int32_t *);
using SetChannelFn = std::int32_t(std::int16_t, double *, double, std::int16_t, double, std::int16_t,
                                  std::int32_t);
using SetTrigFn = std::int32_t(std::int16_t, double, std::int16_t, std::int32_t);
using StartMAV32CFn = std::int32_t(std::int32_t *);
using GetMAVGStatusFn = std::int32_t(std::int32_t *, std::int32_t *, float *, float *, float *);
using GetFloatArrFn = std::int32_t(std::int32_t, float *, std::int32_t, std::int32_t *);
}

// Each method only names its entry and lists its arguments; call() does the rest. By-reference
// parameters go over as addresses, so the library writes straight into the caller's variables. The
// function type must match the library's own signature, because the address comes from a lookup by
// name and the compiler cannot check it.
class GorlanLibrary : public DspLibrary
{
  public:
    explicit GorlanLibrary(orvo::DspBinder &binder) : m_binder(binder) {}

    DspResult Init32_8ch() override { return call<Init32Fn>("Init32_8ch"); }
    DspResult Init32() override { return call<Init32Fn>("Init32"); }
    DspResult SetAvgMode(qint32 mode) override { return call<SetAvgModeFn>("_SetAvgMode_VB@4", mode); }
    DspResult SetFrange(double &range, double &ratio) override
    {
        return call<SetFrangeFn>("_SetFrange_VB@8", &range, &ratio);
    }
    DspResult SetBSize(qint32 &blockSize) override { return call<SetBSizeFn>("_SetBSize_VB@4", &blockSize); }
    DspResult SetChannel(qint16 channel, double &fullScale, double sensitivity, qint16 triggerChannel,
                         double triggerLevelPercent, qint16 triggerDelayPercent, qint32 blockSize) override
    {
        // The 36 is the argument size in the 32-bit form: 4 + 4 + 8 + 4 + 8 + 4 + 4, with each
        // 16-bit value taking a 4-byte slot. It is part of the name only.
        return call<SetChannelFn>("_SetChannel_VB@36", channel, &fullScale, sensitivity, triggerChannel,
                                  triggerLevelPercent, triggerDelayPercent, blockSize);
    }
    DspResult SetTrig(qint16 triggerChannel, double levelPercent, qint16 delayPercent,
                      qint32 blockSize) override
    {
        return call<SetTrigFn>("_SetTrig_VB@20", triggerChannel, levelPercent, delayPercent, blockSize);
    }
    DspResult StartMAV32C(qint32 &averages) override
    {
        return call<StartMAV32CFn>("_StartMAV32C_VB@4", &averages);
    }
    DspResult GetMAVGStatus(qint32 &blockSize, qint32 &count, float *autoA, float *autoB,
                            float *cross) override
    {
        return call<GetMAVGStatusFn>("_GetMAVGStatus_VB@20", &blockSize, &count, autoA, autoB, cross);
    }
    DspResult GetFloatArr(qint32 channel, float *buffer, qint32 count, qint32 &overloads) override
    {
        return call<GetFloatArrFn>("_GetFloatArr_VB@16", channel, buffer, count, &overloads);
    }

  private:
    template <class Fn, class... A> DspResult call(const char *entry, A... args)
    {
        DspResult r;
        orvo::DspBindError e;
        Fn *fn = m_binder.function<Fn>(entry, &e);
        // The pointer decides, not e, because a cached entry is returned without e being written.
        if (!fn) {
            r.error = makeError(e.number, QString::fromLatin1(entry), e.description);
            return r;
        }
        // The binder's mutex is already released here, so it does not keep two library calls from
        // running at once.
        r.value = fn(args...);
        return r;
    }

    // Not owned: the binder must outlive every call made through this object.
    orvo::DspBinder &m_binder;
};

class OwnedGorlanLibrary : public GorlanLibrary
{
  public:
    // The base is built before m_own, so its constructor may only bind the reference and must not
    // use the binder yet.
    explicit OwnedGorlanLibrary(const QString &path) : GorlanLibrary(m_own), m_own(path.toStdString()) {}

  private:
    orvo::DspBinder m_own;
};

} // namespace

std::unique_ptr<DspLibrary> makeDspLibrary(const QString &libraryPath)
{
    if (libraryPath.isEmpty()) {
        // Every object made this way uses the one process-wide binder, so they share its handle
        // and cache. A given path instead gets a private binder, which unloads its library with
        // the object.
        struct Shared : GorlanLibrary {
            Shared() : GorlanLibrary(orvo::DspBinder::instance()) {}
        };
        return std::make_unique<Shared>();
    }
    return std::make_unique<OwnedGorlanLibrary>(libraryPath);
}

DspLibrary &dspLibrary()
{
    // Built once, at the first call, even when threads race; the library itself is not loaded
    // until an entry is called.
    static const std::unique_ptr<DspLibrary> library = makeDspLibrary();
    return *library;
}
