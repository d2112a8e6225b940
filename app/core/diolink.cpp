/*
 * Passes short texts between two programs of the same user over local sockets whose file names
 * derive from window titles. OpenDIOLink starts a Receiver, whose thread accepts connections and
 * keeps the newest text; receivedText reads it under the mutex they share. Sending takes two calls
 * in order: fGetTextBoxHandle connects to the partner and gives a handle, then SendTextMessage
 * spends that handle on one request and waits for its four-byte answer. Both calls draw on one
 * deadline, and m_timedOut tells a timeout from other failures.
 */
#include "diolink.h"

#include "format.h"

#include "appstate.h"
#include "cp1252.h"
#include "messages.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace
{

constexpr quint32 kSetText = 12; // WM_SETTEXT
// Counts the text's bytes alone, without the header.
constexpr quint32 kTextLimit = 4096;
// Three little-endian 32-bit words: message, wParam, text length in bytes.
constexpr int kHeader = 12;
constexpr int kRequestBoundMs = 1000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Compares the user id the kernel recorded for the other end of the socket with our own. A closed
// socket or a failed query counts as a foreign user.
bool peerIsOwnUser(const QLocalSocket *sock)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    const int fd = int(sock->socketDescriptor());
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// The text up to its first NUL.
QString textBeforeNul(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return fromCp1252(nul < 0 ? bytes : bytes.left(nul));
}

// One connection of a partner: requests in, answers out.
void serve(QLocalSocket *sock, QMutex &mutex, QString &text)
{
    auto buffer = std::make_shared<QByteArray>(); // lives as long as the connection's handlers
    // Owned by the socket, so a pending timeout cannot outlive the connection it would abort.
    auto *bound = new QTimer(sock);
    bound->setSingleShot(true);
    bound->setInterval(kRequestBoundMs);
    QObject::connect(bound, &QTimer::timeout, sock, [sock] { sock->abort(); });
    QObject::connect(sock, &QLocalSocket::disconnected, sock, [sock] { sock->deleteLater(); });
    QObject::connect(sock, &QLocalSocket::readyRead, sock, [sock, buffer, bound, &mutex, &text] {
        *buffer += sock->readAll();
        // One read may bring part of a request or several at once; complete ones are answered in
        // turn and the remainder waits in the buffer.
        while (!buffer->isEmpty()) {
            // Later pieces of the same request do not restart the timer, so sending byte by byte
            // cannot stretch the limit.
            if (!bound->isActive())
                bound->start(); // from the request's first byte
            quint32 msg = 0;
            QByteArray body;
            const LinkRequest got = takeLinkRequest(*buffer, msg, body);
            if (got == LinkRequest::Refused) {
                sock->abort();
                return;
            }
            if (got == LinkRequest::NeedMore)
                return;
            bound->stop();
            // Messages other than kSetText leave the text alone and are answered with 0.
            qint32 result = 0;
            if (msg == kSetText) {
                QMutexLocker lock(&mutex);
                text = textBeforeNul(body);
                result = 1;
            }
            uchar answer[4];
            qToLittleEndian<qint32>(result, answer);
            sock->write(reinterpret_cast<const char *>(answer), 4);
            sock->flush();
        }
    });
}

} // namespace

// Takes one complete request off the front of the buffer; for NeedMore and Refused the buffer
// stays as it was. A five-byte text needs 12 + 5 = 17 bytes, so 16 still give NeedMore. The wParam
// word at offset 4 is skipped.
LinkRequest takeLinkRequest(QByteArray &buffer, quint32 &msg, QByteArray &text)
{
    if (buffer.size() < kHeader)
        return LinkRequest::NeedMore;
    const auto *h = reinterpret_cast<const uchar *>(buffer.constData());
    const quint32 length = qFromLittleEndian<quint32>(h + 8);
    // Tested before waiting for the text, so an oversized length is refused on the header alone:
    // 4096 passes, 4097 does not.
    if (length > kTextLimit)
        return LinkRequest::Refused;
    if (buffer.size() < kHeader + qsizetype(length))
        return LinkRequest::NeedMore;
    msg = qFromLittleEndian<quint32>(h);
    text = buffer.mid(kHeader, length);
    buffer.remove(0, kHeader + qsizetype(length));
    return LinkRequest::Complete;
}

// The listening side. home and server belong to the thread and are created for, used on and
// deleted on it; text is written there and read from outside, hence the mutex.
struct DioLink::Receiver {
    QThread thread;
    QObject *home = nullptr; // lives on the thread
    QLocalServer *server = nullptr;
    QString path;
    mutable QMutex mutex;
    QString text;

    // Runs fn on the receiver's thread and waits for it.
    void onThread(const std::function<void()> &fn)
    {
        // Blocks until fn returns, so calling it from the receiver's own thread would deadlock.
        QMetaObject::invokeMethod(home, fn, Qt::BlockingQueuedConnection);
    }
};

DioLink::DioLink(AppState &s) : m_s(s) {}

DioLink::~DioLink()
{
    CloseDIOLink();
}

QString DioLink::endpointFolder(QString *why)
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = base.isEmpty() ? QStringLiteral("/tmp/orvo-dio-%1").arg(getuid())
                                          : base + QStringLiteral("/orvo-dio");
    const QByteArray p = QFile::encodeName(folder);
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test below.
    if (::lstat(p.constData(), &st) != 0) {
        // EEXIST is accepted because another program may make the folder between the two calls;
        // the second lstat then fetches what is really there for the checks.
        if (errno != ENOENT || (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) ||
            ::lstat(p.constData(), &st) != 0) {
            if (why)
                *why = folder + QStringLiteral(" cannot be made");
            return {};
        }
    }
    // Any permission bit for group or others refuses the folder: mode 0700 passes, 0750 does not.
    QString refusal;
    if (!S_ISDIR(st.st_mode))
        refusal = QStringLiteral(" is no directory");
    else if (st.st_uid != getuid())
        refusal = QStringLiteral(" belongs to another user");
    else if (st.st_mode & 077)
        refusal = QStringLiteral(" is open to group or others");
    if (!refusal.isEmpty()) {
        if (why)
            *why = folder + refusal;
        return {};
    }
    return folder;
}

// Turns a title into a file name that both partners derive alike. Bytes other than ASCII letters,
// digits, '-' and '_' become %XX, so "DIO Link" gives "DIO%20Link" and a '/' cannot lead out of
// the folder.
QString DioLink::endpointName(const QString &title)
{
    QString t = title;
    const qsizetype nul = t.indexOf(QChar(0));
    if (nul >= 0)
        t.truncate(nul);
    QString name;
    for (char c : toCp1252(trimBlanks(t))) {
        const uchar b = uchar(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_')
            name += QLatin1Char(char(b));
        else
            name += QStringLiteral("%%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
    }
    return name;
}

QString DioLink::endpointPath(const QString &title, QString *why)
{
    const QString name = endpointName(title);
    if (name.isEmpty()) {
        if (why)
            *why = QStringLiteral("the title names no endpoint");
        return {};
    }
    const QString folder = endpointFolder(why);
    if (folder.isEmpty())
        return {};
    const QString path = folder + QLatin1Char('/') + name;
    // Measured in encoded bytes; equality is refused too, since the terminating NUL needs a place
    // in sun_path.
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        if (why)
            *why = path + QStringLiteral(" is too long for a socket");
        return {};
    }
    return path;
}

void DioLink::OpenDIOLink()
{
    CloseDIOLink();
    m_partnerTitle = m_s.DioSettings.LinkPartnerTitle.text().trimmed();
    QString why;
    const QString path = endpointPath(m_s.DioSettings.LinkOwnTitle.text(), &why);
    if (path.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Application link not opened: ") + why;
        return;
    }
    {
        // A successful connection means a live program already owns this title, and its endpoint
        // must be left alone.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200)) {
            qWarning().noquote() << QStringLiteral("Application link: ") + path +
                                        QStringLiteral(" belongs to another running program; no receiver");
            return;
        }
        // Refusal means the socket file exists but nobody listens; left in place, it would make
        // listen fail.
        if (probe.error() == QLocalSocket::ConnectionRefusedError)
            QLocalServer::removeServer(path); // a stale endpoint
    }
    auto r = std::make_unique<Receiver>();
    r->path = path;
    r->home = new QObject;
    r->home->moveToThread(&r->thread);
    r->thread.start();
    bool ok = false;
    Receiver *rp = r.get();
    // The server is created inside the call so that it belongs to the receiver's thread, as its
    // parent home does.
    r->onThread([rp, &ok] {
        rp->server = new QLocalServer(rp->home);
        rp->server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(rp->server, &QLocalServer::newConnection, rp->home, [rp] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QLocalSocket *sock = rp->server->nextPendingConnection()) {
                if (!peerIsOwnUser(sock)) {
                    sock->abort();
                    sock->deleteLater();
                    continue;
                }
                serve(sock, rp->mutex, rp->text);
            }
        });
        ok = rp->server->listen(rp->path);
    });
    if (!ok) {
        qWarning().noquote() << QStringLiteral("Application link: cannot listen on ") + path;
        // Deletes the server along with its parent on their own thread, which must then finish
        // before r destroys the QThread.
        r->onThread([rp] { delete rp->home; });
        r->thread.quit();
        r->thread.wait();
        return;
    }
    m_receiver = std::move(r);
}

void DioLink::CloseDIOLink()
{
    if (m_partner) {
        m_partner->abort();
        m_partner.reset();
        m_handle = 0;
    }
    if (!m_receiver)
        return;
    Receiver *rp = m_receiver.get();
    // Server and connections go first, on their own thread, because their handlers hold references
    // to the mutex and text that the reset below destroys.
    rp->onThread([rp] {
        rp->server->close(); // removes the own endpoint only
        delete rp->home;
        rp->home = nullptr;
    });
    rp->thread.quit();
    rp->thread.wait();
    m_receiver.reset();
}

bool DioLink::listening() const
{
    return m_receiver != nullptr;
}

QString DioLink::receivedText() const
{
    if (!m_receiver)
        return {};
    QMutexLocker lock(&m_receiver->mutex);
    return m_receiver->text;
}

void DioLink::warn(const QString &first)
{
    if (!m_s.LinkWarnings)
        return;
    // Cleared before the box opens, so further failures stay silent until something sets the flag
    // again.
    m_s.LinkWarnings = BoolNo;
    showMessage(first + QStringLiteral("\r\n(fGetTextBoxHandle)"), MessageService::Icon::Exclamation,
                MessageService::Buttons::Ok);
}

// Connects to the partner's endpoint and returns a non-zero handle, or 0 on failure. An earlier
// connection is dropped first, which makes its handle invalid.
quint32 DioLink::fGetTextBoxHandle(const QString &title)
{
    m_timedOut = false;
    if (m_partner) {
        m_partner->abort();
        m_partner.reset();
        m_handle = 0;
    }
    const QString path = endpointPath(title);
    if (path.isEmpty()) {
        warn(QStringLiteral("Unable to find DIO Communications Window."));
        return 0;
    }
    // SendTextMessage works against this same deadline, so time spent connecting, or between the
    // two calls, shortens what is left for the exchange.
    m_deadline = nowMs() + kBoundMs;
    auto sock = std::make_unique<QLocalSocket>();
    sock->connectToServer(path);
    if (!sock->waitForConnected(kBoundMs)) {
        const QLocalSocket::LocalSocketError e = sock->error();
        // A refusal means the endpoint exists without a listener. A timeout shows no message and
        // is only recorded in m_timedOut.
        if (e == QLocalSocket::ConnectionRefusedError)
            warn(QStringLiteral("Unable to find DIO Communications TextBox."));
        else if (e == QLocalSocket::SocketTimeoutError)
            m_timedOut = true;
        else
            warn(QStringLiteral("Unable to find DIO Communications Window."));
        return 0;
    }
    m_partner = std::move(sock);
    // Skips 0 when the counter wraps, since 0 means no handle.
    if (++m_nextHandle == 0)
        ++m_nextHandle;
    m_handle = m_nextHandle;
    return m_handle;
}

qint32 DioLink::SendTextMessage(quint32 handle, quint32 msg, quint32 wParam, const QString &text)
{
    m_timedOut = false;
    if (handle == 0 || handle != m_handle || !m_partner || m_partner->state() != QLocalSocket::ConnectedState)
        return 0;
    // The connection and handle are given up whatever happens next, so a second send with the same
    // handle returns 0.
    const std::unique_ptr<QLocalSocket> sock = std::move(m_partner);
    m_handle = 0;
    const QByteArray body = toCp1252(text);
    QByteArray request(kHeader, '\0');
    auto *h = reinterpret_cast<uchar *>(request.data());
    qToLittleEndian<quint32>(msg, h);
    qToLittleEndian<quint32>(wParam, h + 4);
    qToLittleEndian<quint32>(quint32(body.size()), h + 8);
    request += body;
    // Never negative, because Qt's wait functions take -1 as no time limit.
    auto left = [this] { return int(std::max<qint64>(0, m_deadline - nowMs())); };
    sock->write(request);
    while (sock->bytesToWrite() > 0) {
        if (left() == 0 || !sock->waitForBytesWritten(left())) {
            // Still connected means time ran out; otherwise the partner closed the connection,
            // which is not a timeout.
            m_timedOut = sock->state() == QLocalSocket::ConnectedState;
            sock->abort();
            return 0;
        }
    }
    while (sock->bytesAvailable() < 4) {
        if (sock->state() != QLocalSocket::ConnectedState)
            return 0; // the partner went without answering
        if (left() == 0 || !sock->waitForReadyRead(left())) {
            // An answer that arrived although the wait failed still counts.
            if (sock->bytesAvailable() >= 4)
                break;
            m_timedOut = sock->state() == QLocalSocket::ConnectedState;
            sock->abort();
            return 0;
        }
    }
    // The result is the partner's: serve answers 1 for a stored text. A 0 may equally come from
    // the failure paths above.
    const QByteArray answer = sock->read(4);
    sock->abort();
    return qFromLittleEndian<qint32>(reinterpret_cast<const uchar *>(answer.constData()));
}
