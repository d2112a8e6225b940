// The module's receive side fed arbitrary bytes: the framer and the notice/reply handler.
// The first byte of each run chooses whether a reply is pending and the last value.
#include "appstate.h"
#include "automation.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_dioframes";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    static FakeMessageService msgs;
    static ScopedMessageService scoped(msgs);
    if (size == 0)
        return 0;
    AppState s;
    MainWindowFake w;
    s.Project.Automation.RelayModel = 1;
    s.RelayPortOk = BoolNo; // nothing reaches a port
    s.SerialReplyPending = (data[0] & 1) ? BoolYes : BoolNo;
    s.LastSerialDi = data[0] >> 4;
    s.DioSettings.PatternActive(data[0] & 15) = 1;
    Automation a(s, w, QStringLiteral("/nonexistent"));
    // Chunks of varying size, as reads would deliver them.
    size_t at = 1;
    while (at < size) {
        const size_t n = std::min<size_t>(size - at, 1 + data[at] % 37);
        a.receiveBytes(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(n)));
        at += n;
    }
    QCoreApplication::processEvents(); // a frame without CR waits for silence; none here
    msgs.calls.clear();
    return 0;
}
