#pragma once
// A one-sender, many-listener notification channel inside the program. Listeners get the
// one shared MsgReceiver through a MsgConnector and handle its Notification; a sender gets
// the one shared Notifier through a NotConnector and calls OutChangeNotify.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MsgReceiver
{
public:
    using Handler = std::function<void(std::int16_t &value)>;

    ~MsgReceiver();

    // Raises Notification with `value`; a handler may change it.
    void notify(std::int16_t &value);
    // Adds a handler of the Notification event.
    void onNotification(Handler handler);

private:
    std::vector<Handler> m_handlers;
};

class MsgConnector
{
public:
    MsgConnector() = default;
    ~MsgConnector();
    MsgConnector(const MsgConnector &) = delete;
    MsgConnector &operator=(const MsgConnector &) = delete;

    // The shared receiver, created by the first request.
    std::shared_ptr<::MsgReceiver> MsgReceiver();

private:
    bool m_requested = false;
};

class Notifier
{
public:
    ~Notifier();
    // Passes `value` to the shared receiver when some listener holds it; otherwise nothing.
    void OutChangeNotify(std::int16_t &value);
    // Receiver requests not yet released.
    std::int16_t GetReceiverCount() const;
};

class NotConnector
{
public:
    NotConnector();
    ~NotConnector();
    NotConnector(const NotConnector &) = delete;
    NotConnector &operator=(const NotConnector &) = delete;

    // The sender for the first request while none exists; otherwise no object.
    std::shared_ptr<::Notifier> Notifier();
};
