#include "notify.h"

namespace {
std::shared_ptr<MsgReceiver> SharedReceiver;
std::shared_ptr<Notifier> SharedNotifier;
std::int16_t ReceiverClientCount = 0;
std::int16_t NotifierClientCount = 0;

// Drops the shared object only when it is `self`: a stale receiver or sender going away
// must not take the current one with it.
template <class T>
void dropIfShared(std::shared_ptr<T> &shared, const T *self)
{
    if (shared.get() == self)
        shared.reset();
}
} // namespace

MsgReceiver::~MsgReceiver()
{
    if (SharedReceiver.get() == this)
        ReceiverClientCount = 0;
    dropIfShared(SharedReceiver, this);
}

void MsgReceiver::notify(std::int16_t &value)
{
    // A copy, so that a handler may add handlers.
    const std::vector<Handler> handlers = m_handlers;
    for (const Handler &h : handlers)
        h(value);
}

void MsgReceiver::onNotification(Handler handler)
{
    m_handlers.push_back(std::move(handler));
}

std::shared_ptr<MsgReceiver> MsgConnector::MsgReceiver()
{
    if (!SharedReceiver) {
        SharedReceiver = std::make_shared<::MsgReceiver>();
        ReceiverClientCount = 1;
        m_requested = true;
    } else if (!m_requested) {
        // Each connector counts once, so that its release balances what it added.
        ++ReceiverClientCount;
        m_requested = true;
    }
    return SharedReceiver;
}

MsgConnector::~MsgConnector()
{
    if (!m_requested)
        return;
    const std::int16_t was = ReceiverClientCount;
    if (ReceiverClientCount > 0)
        --ReceiverClientCount;
    if (was == 1)
        SharedReceiver.reset();
}

Notifier::~Notifier()
{
    dropIfShared(SharedNotifier, this);
}

void Notifier::OutChangeNotify(std::int16_t &value)
{
    if (ReceiverClientCount > 0 && SharedReceiver)
        SharedReceiver->notify(value);
}

std::int16_t Notifier::GetReceiverCount() const
{
    return ReceiverClientCount;
}

NotConnector::NotConnector()
{
    ++NotifierClientCount;
}

NotConnector::~NotConnector()
{
    --NotifierClientCount;
    if (NotifierClientCount < 1)
        SharedNotifier.reset();
}

std::shared_ptr<Notifier> NotConnector::Notifier()
{
    if (SharedNotifier)
        return nullptr;
    SharedNotifier = std::make_shared<::Notifier>();
    return SharedNotifier;
}
