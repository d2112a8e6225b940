#pragma once
// A pseudo-terminal pair playing the serial relay module: the program opens the slave as
// its COM port, the test reads and writes the master.
//
// The fixture holds its own descriptor of the slave (never read), so the program closing
// and reopening its port never hangs up the master. Reads poll with a deadline and keep
// every byte with the time it arrived.
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PtyModule
{
  public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        std::string bytes;
        Clock::time_point at;
    };

    PtyModule()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        char name[128] = {};
        if (ptsname_r(m_master, name, sizeof name) != 0)
            return;
        termios t{};
        if (tcgetattr(m_master, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_master, TCSANOW, &t);
        }
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slave = name;
        m_hold = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~PtyModule()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyModule(const PtyModule &) = delete;
    PtyModule &operator=(const PtyModule &) = delete;

    bool ok() const { return m_master >= 0 && m_hold >= 0 && !m_slave.empty(); }
    const std::string &slavePath() const { return m_slave; }

    // Writes folder/machine.ini naming the slave as COM<port>, after `before` (for
    // instance the shipped machine's content).
    void writeMachineFile(const std::string &folder, int port = 1, const std::string &before = {}) const
    {
        std::ofstream(folder + "/machine.ini") << before << "\n[serial]\nCOM" << port << " = " << m_slave << "\n";
    }

    // What the module sends to the program.
    void send(const std::string &bytes) const
    {
        if (::write(m_master, bytes.data(), bytes.size()) < 0)
            return;
    }

    // Runs the event loop until pred holds for everything received so far, or the time is
    // up; true when it held.
    bool waitUntil(const std::function<bool(const std::string &)> &pred, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            drain();
            if (pred(m_got))
                return true;
            if (Clock::now() >= deadline)
                return false;
            if (QCoreApplication::instance())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }
    // Waits until `bytes` has arrived (anywhere in what was received).
    bool waitFor(const std::string &bytes, int timeoutMs)
    {
        return waitUntil([&](const std::string &g) { return g.find(bytes) != std::string::npos; }, timeoutMs);
    }
    // Runs the event loop for ms, collecting what arrives.
    void settle(int ms)
    {
        waitUntil([](const std::string &) { return false; }, ms);
    }

    // Everything received since the last take().
    std::string take()
    {
        drain();
        std::string g;
        g.swap(m_got);
        return g;
    }
    const std::string &received()
    {
        drain();
        return m_got;
    }
    // When the byte at `offset` of everything ever received arrived.
    Clock::time_point arrival(std::size_t offset) const
    {
        std::size_t at = 0;
        for (const Chunk &c : m_chunks) {
            if (offset < at + c.bytes.size())
                return c.at;
            at += c.bytes.size();
        }
        return Clock::time_point::max();
    }
    // Everything ever received, take() notwithstanding.
    std::string all() const
    {
        std::string a;
        for (const Chunk &c : m_chunks)
            a += c.bytes;
        return a;
    }

  private:
    void drain()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                return;
            m_got.append(buf, std::size_t(n));
            m_chunks.push_back({std::string(buf, std::size_t(n)), Clock::now()});
        }
    }

    int m_master = -1;
    int m_hold = -1;
    std::string m_slave;
    std::string m_got;
    std::vector<Chunk> m_chunks;
};
