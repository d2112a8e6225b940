#include "datafill.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace
{

constexpr qint32 kMaxSamples = 65536;
constexpr int kMaxLines = 32768;

bool isType(const AppState &s, int ch, const char *type)
{
    return s.Project.Channels.ChanType(ch) == QLatin1String(type);
}

} // namespace

int keptLines(qint32 n)
{
    if (n <= 0)
        return 0;
    const double l = std::nearbyint(double(n) / 2.56);
    return int(std::min(l, double(kMaxLines)));
}

qint16 IsOverloaded(const AppState &s, qint32 ch)
{
    const qint32 n = std::clamp(s.Project.Acq.BlockSize, 0, kMaxSamples);
    // The largest |sample|, negative and positive excursions alike; a non-number never
    // counts (it is not greater). Eight independent running maxima let the loop
    // vectorise without reordering any comparison.
    const float *t = s.TimeData.column(ch);
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    qint32 i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) {
            const float a = std::fabs(t[i + l]);
            lanes[l] = a > lanes[l] ? a : lanes[l];
        }
    float peak = 0;
    for (; i < n; ++i) {
        const float a = std::fabs(t[i]);
        peak = a > peak ? a : peak;
    }
    for (float l : lanes)
        peak = l > peak ? l : peak;
    const double sens = s.Project.Channels.Sensitivity(ch);
    if (sens > 0)
        peak = float(double(peak) / sens);
    const float limit =
        float(double(s.Project.Prefs.OverloadLevel) * s.Project.Channels.FullScale(ch) / 100.0);
    return yesNo(peak > limit);
}

DataFill::DataFill(AppState &state, DspLibrary &dsp, MainWindowIface &window, PortableAcquisition *portable)
    : m_state(state), m_dsp(dsp), m_window(window), m_portable(portable)
{
}

void DataFill::FillDataArrays()
{
    AppState &s = m_state;
    if (!s.DataReady)
        return;
    const qint32 tc = s.TriggerChannel;
    if (tc < 1 || tc > 8)
        return; // no trigger channel: nothing to relate the records to

    SavePreviousResult(s, previous);

    // A negative count (a reject at the start of a test) counts as a completed test.
    if (s.HitCount >= s.Project.Acq.Averages || s.HitCount < 0)
        EraseAcqArrays(s);
    s.HitCount = qint16(s.HitCount + 1);
    if (s.HitCount == 1) {
        // A new test: its overload flags start clear and collect every hit.
        s.Overload = BoolNo;
        s.ChannelOverload.fill(BoolNo);
    }

    m_window.setStatusText(QStringLiteral("Analyzing Data. \n") + QString::number(s.HitCount) +
                           QStringLiteral(" / ") + QString::number(s.Project.Acq.Averages));
    m_window.yieldToUi();

    const qint32 n = std::clamp(s.Project.Acq.BlockSize, 0, kMaxSamples);
    if (n < 2)
        return;
    const int lines = keptLines(n);
    const auto &chans = s.Project.Channels;
    {
        // Every channel but the unused ones (and the trigger channel) gets records and lines.
        quint16 used = quint16(1u << tc);
        for (int ch = 1; ch <= 8; ++ch)
            if (!isType(s, ch, "U"))
                used |= quint16(1u << ch);
        noteAcqArraysInUse(s, used, n, lines);
    }
    const sigproc::ForceBounds force = sigproc::forceWindowBounds(chans.TriggerDelay(tc), n);
    const std::span<const float, 3> flatTop(s.FlatTopCoeffs.data(), 3);
    const bool portable = s.Project.Prefs.HardwareKind != 0;

    // ---- trigger record
    if (portable) {
        m_x.assign(std::size_t(n), 0.0f);
        m_scanRead = m_portable && m_portable->ReadScanBlock(n, m_scan, m_scanChannels);
        if (m_scanRead) {
            // A scan holds one sample per "T" or "R" channel in channel order; the trigger
            // record takes the place of the (last) "T" channel, the same in every scan.
            int k = 0, trigK = 0;
            for (int ch = 1; ch <= 8; ++ch) {
                if (isType(s, ch, "R")) {
                    ++k;
                } else if (isType(s, ch, "T")) {
                    ++k;
                    trigK = k;
                }
            }
            const std::size_t nc = std::size_t(std::max(m_scanChannels, 0));
            // A channel whose place lies beyond the scan list (its Add failed) reads zeros.
            for (qint32 i = 1; trigK > 0 && trigK <= qint32(nc) && i <= n; ++i) {
                const std::size_t at = std::size_t(i - 1) * nc + std::size_t(trigK - 1);
                if (at < m_scan.size())
                    m_x[std::size_t(i - 1)] = m_scan[at];
            }
        }
    } else {
        qint32 overloads = 0; // neither the result nor the word is examined
        m_dsp.GetFloatArr(tc, s.RawData.column(tc), n, overloads);
        m_x.assign(s.RawData.column(tc), s.RawData.column(tc) + n);
    }

    sigproc::removeMean(m_x);
    {
        float *t = s.TimeData.column(tc);
        const float sens = float(chans.Sensitivity(tc));
        for (qint32 i = 0; i < n; ++i)
            t[i] = m_x[std::size_t(i)] * sens;
    }
    sigproc::applyWindow(m_x, chans.FftWindow(tc), flatTop, force);
    m_trig.compute(m_x);
    {
        std::span<float> sum(s.PowerSum.column(tc), std::size_t(lines));
        m_trig.addPower(sum, 1);
        sigproc::divideLines(sum, float(s.HitCount),
                             std::span<float>(s.PowerAvg.column(tc), std::size_t(lines)));
    }

    // ---- response records
    int k = 0;
    for (int ch = 1; ch <= 8; ++ch) {
        if (isType(s, ch, "T")) {
            ++k;
            continue;
        }
        if (!isType(s, ch, "R"))
            continue;
        ++k;
        processResponse(ch, k, n, lines, force);
    }

    // ---- final spectra
    const bool frf = s.Project.Prefs.Calculation > 0;
    const bool db = s.Project.Acq.YScale == 1;
    const double sensTc = chans.Sensitivity(tc);
    const float *sumTc = s.PowerSum.column(tc);
    for (int ch = 1; ch <= 8; ++ch) {
        if (isType(s, ch, "U"))
            continue;
        float *line = s.Spectrum.column(ch);
        const float *avg = s.PowerAvg.column(ch);
        const double sens = chans.Sensitivity(ch);
        if (frf && isType(s, ch, "R")) {
            // Both window factors multiply; only the trigger channel's sensitivity divides.
            float scale =
                float(std::sqrt(double(s.WindowFactor(ch)) * sens * double(s.WindowFactor(tc)) / sensTc));
            if (!std::isfinite(scale))
                scale = 0; // a trigger sensitivity of 0 gives no FRF rather than non-numbers
            const float *re = s.CrossSumRe.column(ch);
            const float *im = s.CrossSumIm.column(ch);
            float *specIm = s.SpectrumIm.column(ch);
            for (int i = 0; i < lines; ++i) {
                float r = 0, m = 0;
                if (std::fabs(sumTc[i]) > 1e-17f) {
                    r = re[i] / sumTc[i];
                    m = im[i] / sumTc[i];
                }
                specIm[i] = m * m;
                line[i] = std::sqrt(m * m + r * r) * scale;
            }
        } else if (db) {
            // The window factor does not enter the dB value.
            const double ref = double(s.Project.Prefs.DbReference);
            for (int i = 0; i < lines; ++i)
                line[i] =
                    avg[i] > 0
                        ? float(20.0 * std::log(std::sqrt(double(avg[i])) * sens / ref) / std::log(10.0))
                        : 0.0f;
        } else {
            sigproc::amplitudeLines(std::span<const float>(avg, std::size_t(lines)),
                                    float(double(s.WindowFactor(ch)) * sens),
                                    std::span<float>(line, std::size_t(lines)));
        }
    }

    // ---- overload: the OR over the hits of the test
    if (s.Project.Prefs.OverloadDetect == 1) {
        for (int ch = 1; ch <= 8; ++ch) {
            if (isType(s, ch, "U"))
                continue;
            if (IsOverloaded(s, ch)) {
                s.ChannelOverload(ch) = BoolYes;
                s.Overload = BoolYes;
            }
        }
    } else {
        s.Overload = BoolNo;
        s.ChannelOverload.fill(BoolNo);
    }
}

void DataFill::processResponse(int ch, int k, int n, int lines, const sigproc::ForceBounds &force)
{
    AppState &s = m_state;
    const auto &chans = s.Project.Channels;
    if (s.Project.Prefs.HardwareKind != 0) {
        m_y.assign(std::size_t(n), 0.0f);
        if (m_scanRead) {
            const std::size_t nc = std::size_t(std::max(m_scanChannels, 0));
            for (qint32 i = 1; k <= qint32(nc) && i <= n; ++i) {
                const std::size_t at = std::size_t(i - 1) * nc + std::size_t(k - 1);
                if (at < m_scan.size())
                    m_y[std::size_t(i - 1)] = m_scan[at];
            }
        }
    } else {
        qint32 overloads = 0;
        m_dsp.GetFloatArr(ch, s.RawData.column(ch), n, overloads);
        m_y.assign(s.RawData.column(ch), s.RawData.column(ch) + n);
    }

    sigproc::removeMean(m_y);
    float *t = s.TimeData.column(ch);
    const float sens = float(chans.Sensitivity(ch));
    for (qint32 i = 0; i < n; ++i)
        t[i] = m_y[std::size_t(i)] * sens;
    sigproc::applyWindow(m_y, chans.FftWindow(ch), std::span<const float, 3>(s.FlatTopCoeffs.data(), 3),
                         force);
    m_resp.compute(m_y);

    const std::size_t l = std::size_t(lines);
    std::span<float> sum(s.PowerSum.column(ch), l);
    m_resp.addPower(sum, 1);
    sigproc::divideLines(sum, float(s.HitCount), std::span<float>(s.PowerAvg.column(ch), l));
    sigproc::addCross(m_trig, m_resp, std::span<float>(s.CrossSumRe.column(ch), l),
                      std::span<float>(s.CrossSumIm.column(ch), l), 1);
}
