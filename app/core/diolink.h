#pragma once
// The link with another application on the same computer (digital-I/O transport 2).
//
// Each side listens on a local stream socket named by its title and takes texts from the
// other side; this program's receiver is frmInvisible with its text box txtReceive.
//
// For line integrators who write the partner:
// - Folder: $XDG_RUNTIME_DIR/orvo-dio, or /tmp/orvo-dio-<uid> when XDG_RUNTIME_DIR is unset;
//   created with mode 0700. An existing folder is used only when it is a real directory (no
//   symbolic link), owned by the program's user, with no group or other bits.
// - Endpoint: that folder + "/" + the side's title, trimmed of blanks and cut at its first
//   NUL, its Windows-1252 bytes kept for A-Z, a-z, 0-9, '-' and '_' and every other byte
//   written as '%' and two upper-case hex digits ("Invisible Window 2" is
//   "Invisible%20Window%202"). The defaults: this program "Invisible Window 2", the partner
//   "Invisible Window 1".
// - A request: three unsigned 32-bit little-endian values (message number, wParam, text
//   length of at most 4,096), then the text in Windows-1252. The answer: a signed 32-bit
//   little-endian result. Message 12 (WM_SETTEXT) sets the receiver's text up to its first
//   NUL and is answered 1 at once; any other number is answered 0. A longer length, or a
//   request not complete 1 s after its first byte, closes the connection unanswered.
//   Requests may follow one another on one connection. Only peers of the receiver's own user
//   id are served.
// - Outputs: "0 " or "1 " for outputs 1..4 in this order. Inputs: a text of at least seven
//   characters whose first four name the pattern ("0101..." is pattern 5).
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

#include <QByteArray>

class QLocalSocket;
class QThread;
class AppState;

// Takes one request off the front of what a connection received.
enum class LinkRequest {
    NeedMore, // not complete yet
    Complete, // msg and text hold it; it is removed from buffer
    Refused,  // its length is beyond 4,096: the connection is closed unanswered
};
LinkRequest takeLinkRequest(QByteArray &buffer, quint32 &msg, QByteArray &text);

class DioLink
{
  public:
    explicit DioLink(AppState &s);
    ~DioLink();
    DioLink(const DioLink &) = delete;
    DioLink &operator=(const DioLink &) = delete;

    // The endpoints' folder, made when missing; empty (with *why) when it may not be used.
    static QString endpointFolder(QString *why = nullptr);
    // A title's endpoint name; empty for a title that names none.
    static QString endpointName(const QString &title);
    // folder + "/" + name, or empty when either is empty or the path is too long for a socket.
    static QString endpointPath(const QString &title, QString *why = nullptr);

    // Takes PartnerTitle and listens under the own title (on a thread of its own).
    void OpenDIOLink();
    // Stops listening and removes only the own endpoint.
    void CloseDIOLink();
    bool listening() const;

    // txtReceive's text, as the partner last set it.
    QString receivedText() const;

    // A non-zero handle naming an open connection to the partner titled `title`, or 0 with
    // the "Window" or "TextBox" warning (once, under LinkWarnings).
    quint32 fGetTextBoxHandle(const QString &title);
    // Sends on the handle's connection, waits for the answer, closes the connection. 0 for a
    // handle that is not open, a partner that closes without answering, or no answer within
    // the bound (then timedOut() is true).
    qint32 SendTextMessage(quint32 handle, quint32 msg, quint32 wParam, const QString &text);
    bool timedOut() const { return m_timedOut; }
    // LinkPartnerTitle without its outer blanks, as taken by OpenDIOLink.
    const QString &PartnerTitle() const { return m_partnerTitle; }

    // Connect, send and answer share this bound.
    static constexpr int kBoundMs = 1000;

    struct Receiver;

  private:
    void warn(const QString &first);

    AppState &m_s;
    QString m_partnerTitle;
    std::unique_ptr<Receiver> m_receiver;
    std::unique_ptr<QLocalSocket> m_partner;
    quint32 m_handle = 0;
    quint32 m_nextHandle = 0;
    qint64 m_deadline = 0; // of the current connect-and-send, in ms since the epoch
    bool m_timedOut = false;
};
