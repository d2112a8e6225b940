// The card utility library over the kernel layer's client side: a handle is a
// small number standing for one open of the card's device; words move with read
// and write requests whose file offset is the DSP address.
#include "d32util.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "kernel/client.h"
#include "kernel/dspcard_ioctl.h"

namespace
{

// One open of the device. Closed when the last user lets go, so a D32Close
// racing with a transfer on another thread never pulls the handle from under it.
struct Open {
    kern::Handle handle = nullptr;
    ~Open()
    {
        if (handle)
            kern::kClose(handle);
    }
};

std::mutex g_mutex;
// Never destroyed: at process exit the kernel layer closes the handles still
// open itself, and it may already be gone when this library's statics go.
auto &g_opens = *new std::map<D32Handle, std::shared_ptr<Open>>();
D32Handle g_next = 1;

std::shared_ptr<Open> find(D32Handle h)
{
    if (h == 0)
        return nullptr;
    std::lock_guard lock(g_mutex);
    auto it = g_opens.find(h);
    return it == g_opens.end() ? nullptr : it->second;
}

void fillOnes(uint32_t *dst, uint32_t count)
{
    if (dst)
        std::memset(dst, 0xFF, size_t(count) * 4);
}

// Transfers are split so that no single request exceeds the 32-bit length.
constexpr uint32_t kMaxWordsPerRequest = 1u << 20;

static_assert(D32_IOCTL_DSP_SET_CONTROL == kern::dsp::IOCTL_DSP_SET_CONTROL);
static_assert(D32_IOCTL_DSP_GET_CONTROL == kern::dsp::IOCTL_DSP_GET_CONTROL);
static_assert(D32_IOCTL_DSP_GET_CONFIG == kern::dsp::IOCTL_DSP_GET_CONFIG);
static_assert(D32_IOCTL_DSP_START == kern::dsp::IOCTL_DSP_START);
static_assert(D32_IOCTL_DSP_HALT == kern::dsp::IOCTL_DSP_HALT);
static_assert(D32_SEL_PCCARD_VPP == kern::dsp::DSP_SEL_PCCARD_VPP);

} // namespace

extern "C" {

D32Handle D32Open(const char *device, uint32_t flags)
{
    if (!device || flags != 0)
        return 0;
    kern::Handle h = nullptr;
    if (kern::kOpen(device, &h) != kern::STATUS_SUCCESS || !h)
        return 0;
    auto open = std::make_shared<Open>();
    open->handle = h;
    std::lock_guard lock(g_mutex);
    D32Handle id = g_next++;
    if (g_next == 0)
        g_next = 1;
    g_opens[id] = std::move(open);
    return id;
}

void D32Close(D32Handle h)
{
    std::shared_ptr<Open> open;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_opens.find(h);
        if (it == g_opens.end())
            return;
        open = std::move(it->second);
        g_opens.erase(it);
    }
}

uint32_t D32ReadWord(D32Handle h, uint32_t address)
{
    uint32_t w = 0xFFFFFFFFu;
    D32ReadBlock(h, address, 1, &w);
    return w;
}

int32_t D32WriteWord(D32Handle h, uint32_t address, uint32_t value)
{
    return D32WriteBlock(h, address, 1, &value);
}

int32_t D32ReadBlock(D32Handle h, uint32_t address, uint32_t count, uint32_t *dst)
{
    auto open = find(h);
    if (!open || !dst) {
        fillOnes(dst, count);
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = count - done < kMaxWordsPerRequest ? count - done : kMaxWordsPerRequest;
        uint32_t moved = 0;
        kern::Status s = kern::kRead(open->handle, uint64_t(address + 4u * done), dst + done, n * 4, &moved);
        if (!kern::statusOk(s) || moved != n * 4) {
            fillOnes(dst + done, count - done);
            return 0;
        }
        done += n;
    }
    return 1;
}

int32_t D32WriteBlock(D32Handle h, uint32_t address, uint32_t count, const uint32_t *src)
{
    auto open = find(h);
    if (!open || !src)
        return 0;
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = count - done < kMaxWordsPerRequest ? count - done : kMaxWordsPerRequest;
        uint32_t moved = 0;
        kern::Status s = kern::kWrite(open->handle, uint64_t(address + 4u * done), src + done, n * 4, &moved);
        if (!kern::statusOk(s) || moved != n * 4)
            return 0;
        done += n;
    }
    return 1;
}

int32_t D32IoControl(D32Handle h, uint32_t code, uint32_t *words)
{
    auto open = find(h);
    if (!open || !words)
        return 0;
    kern::dsp::DspIoctlBuffer buf{words[0], words[1]};
    kern::dsp::DspIoctlBuffer out{words[0], words[1]};
    uint32_t returned = 0;
    kern::Status s = kern::kIoControl(open->handle, code, &buf, sizeof buf, &out, sizeof out, &returned);
    if (!kern::statusOk(s))
        return 0;
    if (returned >= sizeof out) {
        words[0] = out.Select;
        words[1] = out.Value;
    }
    return 1;
}

int32_t D32Halt(D32Handle h)
{
    auto open = find(h);
    if (!open)
        return 0;
    return kern::statusOk(kern::kIoControl(open->handle, kern::dsp::IOCTL_DSP_HALT, nullptr, 0, nullptr, 0))
               ? 1
               : 0;
}

int32_t D32Start(D32Handle h, uint32_t startValue)
{
    auto open = find(h);
    if (!open)
        return 0;
    kern::dsp::DspIoctlBuffer buf{0, startValue};
    return kern::statusOk(
               kern::kIoControl(open->handle, kern::dsp::IOCTL_DSP_START, &buf, sizeof buf, nullptr, 0))
               ? 1
               : 0;
}

} // extern "C"
