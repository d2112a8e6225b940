/*
 * Hands the program one DspLibrary object, chosen when the code is built by whether dspbinder.h is
 * found. With the binder, the methods pass an entry name and a C signature to call(), which looks
 * the function up and runs it. Without it, every method goes to fail() and answers with the load
 * error. Both variants return a DspResult holding a value and an error, so callers need no
 * knowledge of which one they got.
 */
#include "programdsp.h"

#include "errors.h"

#if __has_include("dspbinder.h")
#include "dspbinder.h"

namespace
{

// Each entry bound by its classic name at its first call; a failed bind answers with the
// binder's error value (48 no library, 453 no such entry) and the library is tried again
// at the next call.
class GorlanLibrary final : public DspLibrary
{
public:
    // The text is the exact lookup key. In the names below, the figure after '@' is the argument
    // size in bytes under 32-bit stdcall, where a short takes 4: _SetChannel_VB@36 is
    // 4+4+8+4+8+4+4.
    DspResult Init32_8ch() override { return call<int32_t()>("Init32_8ch"); }
    DspResult Init32() override { return call<int32_t()>("Init32"); }
    DspResult SetAvgMode(qint32 mode) override { return call<int32_t(int32_t)>("_SetAvgMode_VB@4", mode); }
    DspResult SetFrange(double &range, double &ratio) override
    {
        // The addresses of the caller's own variables are passed, so they must stay valid during
        // the call; if the bind fails they are left unchanged.
        return call<int32_t(double *, double *)>("_SetFrange_VB@8", &range, &ratio);
    }
    DspResult SetBSize(qint32 &blockSize) override
    {
        return call<int32_t(int32_t *)>("_SetBSize_VB@4", &blockSize);
    }
    DspResult SetChannel(qint16 channel, double &fullScale, double sensitivity, qint16 triggerChannel,
                         double triggerLevelPercent, qint16 triggerDelayPercent, qint32 blockSize) override
    {
        return call<int32_t(int16_t, double *, double, int16_t, double, int16_t, int32_t)>(
            "_SetChannel_VB@36", channel, &fullScale, sensitivity, triggerChannel, triggerLevelPercent,
            triggerDelayPercent, blockSize);
    }
    DspResult SetTrig(qint16 triggerChannel, double levelPercent, qint16 delayPercent, qint32 blockSize) override
    {
        return call<int32_t(int16_t, double, int16_t, int32_t)>("_SetTrig_VB@20", triggerChannel, levelPercent,
                                                                 delayPercent, blockSize);
    }
    DspResult StartMAV32C(qint32 &averages) override
    {
        return call<int32_t(int32_t *)>("_StartMAV32C_VB@4", &averages);
    }
    DspResult GetMAVGStatus(qint32 &blockSize, qint32 &count, float *autoA, float *autoB, float *cross) override
    {
        return call<int32_t(int32_t *, int32_t *, float *, float *, float *)>("_GetMAVGStatus_VB@20", &blockSize,
                                                                             &count, autoA, autoB, cross);
    }
    DspResult GetFloatArr(qint32 channel, float *buffer, qint32 count, qint32 &overloads) override
    {
        return call<int32_t(int32_t, float *, int32_t, int32_t *)>("_GetFloatArr_VB@16", channel, buffer, count,
                                                                    &overloads);
    }

private:
    // Fn is written out by each caller and cannot be checked against the library by the compiler,
    // so a changed signature must match the real entry. The arguments are converted to Fn's
    // parameter types at the call.
    template <class Fn, class... A> DspResult call(const char *name, A... args)
    {
        orvo::DspBindError bindError;
        Fn *fn = orvo::DspBinder::instance().function<Fn>(name, &bindError);
        if (!fn) {
            // A bind error without a number becomes DllLoad, so a failed bind does not come back
            // carrying number 0.
            const int number = bindError.number ? bindError.number : ErrNo::DllLoad;
            return DspResult{0, makeError(number, bindError.source.isEmpty() ? QString::fromLatin1(name) : bindError.source,
                                          bindError.description)};
        }
        // The entry's return value is passed on uninterpreted beside an empty error; judging that
        // value is left to the caller.
        return DspResult{fn(args...), {}};
    }
};

} // namespace

DspLibrary &programDspLibrary()
{
    // Built at the first call and kept until the program ends, so every caller shares the same
    // object.
    static GorlanLibrary library;
    return library;
}

#else

namespace
{

// This build carries no binder of the DSP analyzer library: every entry answers as a
// library that cannot be loaded does, so arming the card reports it and fails.
class UnboundLibrary final : public DspLibrary
{
public:
    // The methods here leave their reference and pointer arguments untouched.
    DspResult Init32_8ch() override { return fail("Init32_8ch"); }
    DspResult Init32() override { return fail("Init32"); }
    DspResult SetAvgMode(qint32) override { return fail("SetAvgMode"); }
    DspResult SetFrange(double &, double &) override { return fail("SetFrange"); }
    DspResult SetBSize(qint32 &) override { return fail("SetBSize"); }
    DspResult SetChannel(qint16, double &, double, qint16, double, qint16, qint32) override
    {
        return fail("SetChannel");
    }
    DspResult SetTrig(qint16, double, qint16, qint32) override { return fail("SetTrig"); }
    DspResult StartMAV32C(qint32 &) override { return fail("StartMAV32C"); }
    DspResult GetMAVGStatus(qint32 &, qint32 &, float *, float *, float *) override { return fail("GetMAVGStatus"); }
    DspResult GetFloatArr(qint32, float *, qint32, qint32 &) override { return fail("GetFloatArr"); }

private:
    // The value is 0 in every failure, so only the error tells a caller that nothing ran. The
    // error's source is the plain method name, without the decoration used for binding.
    static DspResult fail(const char *entry)
    {
        return DspResult{0, makeError(ErrNo::DllLoad, QString::fromLatin1(entry))};
    }
};

} // namespace

DspLibrary &programDspLibrary()
{
    static UnboundLibrary library;
    return library;
}

#endif
