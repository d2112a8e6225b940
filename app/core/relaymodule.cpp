/*
 * Turns relay states into command text and sends serial commands, with the port's state kept in
 * AppState. BuildRelayCommand only stores its text, while RearmSerialDio sends through FireDO,
 * which opens the port when needed and leaves it open for the next command. Because a failure
 * clears RelayPortOk, later calls return before they touch the port.
 */
#include "relaymodule.h"

#include "mainwindow_iface.h"
#include "serialport.h"

QString relayCommandText(qint16 relayModel, int relayIndex, bool on)
{
    const QString n = QString::number(relayIndex);
    QString c;
    if (relayModel == 0)
        c = QStringLiteral("#011") + n + (on ? QStringLiteral("01") : QStringLiteral("00"));
    else
        c = (on ? QStringLiteral("SK") : QStringLiteral("RK")) + n;
    return c + QLatin1Char('\r');
}

void BuildRelayCommand(AppState &s, qint16 relayIndex, qint16 on)
{
    s.RelayCommand = relayCommandText(s.Project.Automation.RelayModel, relayIndex, on != 0);
}

RelayModule::RelayModule(AppState &s, MainWindowIface &window, SerialPort &port)
    : m_s(s), m_w(window), m_port(port)
{
}

void RelayModule::FireDO(const QString &command)
{
    if (!m_s.RelayPortOk || m_s.SerialReplyPending)
        return;
    m_s.SerialBusy = BoolYes;
    OrvoError e;
    if (!m_port.isOpen()) {
        m_port.setPortNumber(m_s.Project.Automation.ComPort);
        e = m_port.open();
    }
    // An untouched e means no error, so an open port goes straight to the write and a failed open
    // skips it.
    if (!e)
        e = m_port.write(command.toLatin1());
    if (e) {
        m_s.RelayPortOk = BoolNo;
        m_s.SerialBusy = BoolNo;
        if (m_s.DioOn) {
            m_w.setDioMessage(QStringLiteral("FireDO Error: <") + QString::number(e.number) + QLatin1Char('>'));
            m_w.setDioMessageVisible(true);
        }
        return;
    }
    m_s.SerialBusy = BoolNo;
}

void RelayModule::RearmSerialDio(qint16 first)
{
    if (m_s.Project.Automation.RelayModel == 0)
        return;
    if (first == 1)
        FireDO(QStringLiteral("TL1\r"));
    FireDO(QStringLiteral("CE\r"));
    FireDO(QStringLiteral("IE\r"));
}
