/*
 * Drives a numbered serial port through QSerialPort. Opening looks the number up, resolves the
 * path found to a device and sets 9600 baud, 8 data bits, no parity and one stop bit; writing
 * blocks until the bytes are out or the time is up. Incoming bytes collect in m_pending and leave
 * later, from the event loop, in a received signal.
 */
#include "serialport.h"

#include "kernel/serialports.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QSerialPort>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace
{

constexpr int kWriteBoundMs = 500;

OrvoError portError(int number)
{
    return makeError(number, QStringLiteral("MSComm1"));
}

// The device an entry names after links, or empty when that is no character device under /dev/.
QString characterDevice(const QString &path)
{
    char resolved[PATH_MAX];
    // realpath fails on a missing path and otherwise follows every link, so the checks below judge
    // the target and not the link's name.
    if (path.isEmpty() || !realpath(QFile::encodeName(path).constData(), resolved))
        return {};
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    const QString device = QFile::decodeName(resolved);
    return device.startsWith(QLatin1String("/dev/")) ? device : QString();
}

} // namespace

SerialPort::SerialPort(const QString &programFolder, QObject *parent)
    : SerialPort(PortLookup([programFolder] { return machinePorts(programFolder); }), parent)
{
}

SerialPort::SerialPort(PortLookup lookup, QObject *parent)
    : QObject(parent), m_lookup(std::move(lookup)), m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &SerialPort::readAvailable);
}

SerialPort::~SerialPort()
{
    close();
}

SerialPort::PortMap SerialPort::machinePorts(const QString &programFolder)
{
    PortMap ports;
    for (const auto &[n, path] : kern::serialPorts(QFile::encodeName(programFolder).toStdString()))
        ports[n] = QFile::decodeName(QByteArray::fromStdString(path));
    return ports;
}

OrvoError SerialPort::open()
{
    // Opening twice is an error, not a no-op, so callers such as FireDO ask isOpen first.
    if (m_port->isOpen())
        return portError(ErrNo::PortAlreadyOpen);
    // The lookup runs on every attempt, so no port list is kept between calls; an unset lookup
    // gives an empty map and ends in InvalidPortNumber.
    const PortMap ports = m_lookup ? m_lookup() : PortMap{};
    const auto it = ports.find(m_number);
    if (it == ports.end())
        return portError(ErrNo::InvalidPortNumber);
    const QString device = characterDevice(it->second);
    if (device.isEmpty()) {
        qWarning().noquote() << QStringLiteral("COM%1: \"%2\" is no character device under /dev/")
                                    .arg(m_number)
                                    .arg(it->second);
        return portError(ErrNo::InvalidPortNumber);
    }
    m_port->setPortName(device);
    if (!m_port->open(QIODevice::ReadWrite)) {
        // Read before clearError, which resets it.
        const QSerialPort::SerialPortError e = m_port->error();
        m_port->clearError();
        switch (e) {
        case QSerialPort::DeviceNotFoundError:
            return portError(ErrNo::InvalidPortNumber);
        // Qt reports a port held by another process and missing access rights alike as
        // PermissionError, so both come back as PortAlreadyOpen.
        case QSerialPort::PermissionError:
        case QSerialPort::OpenError:
            return portError(ErrNo::PortAlreadyOpen);
        default:
            return portError(ErrNo::DeviceIoError);
        }
    }
    const bool set = m_port->setBaudRate(QSerialPort::Baud9600) && m_port->setDataBits(QSerialPort::Data8) &&
                     m_port->setParity(QSerialPort::NoParity) && m_port->setStopBits(QSerialPort::OneStop) &&
                     m_port->setFlowControl(QSerialPort::NoFlowControl);
    // A port that refused one setting is closed again, so isOpen stays false and a later open
    // starts afresh.
    if (!set) {
        close();
        return portError(ErrNo::DeviceIoError);
    }
    return {};
}

void SerialPort::close()
{
    if (m_port->isOpen())
        m_port->close();
    m_port->clearError();
}

bool SerialPort::isOpen() const
{
    return m_port->isOpen();
}

OrvoError SerialPort::write(const QByteArray &bytes)
{
    if (!m_port->isOpen())
        return portError(ErrNo::DeviceIoError);
    if (bytes.isEmpty())
        return {};
    // This only places the bytes in Qt's buffer; the loop below waits for them to go out.
    if (m_port->write(bytes) != bytes.size()) {
        m_port->clearError();
        return portError(ErrNo::DeviceIoError);
    }
    // One deadline covers the whole loop: after a first wait of 200 ms the next may last at most
    // 300 ms.
    const QDeadlineTimer bound(kWriteBoundMs);
    while (m_port->bytesToWrite() > 0) {
        const qint64 left = bound.remainingTime();
        if (left <= 0 || !m_port->waitForBytesWritten(int(left))) {
            // What did not go out within the bound never will: drop it with the port.
            close();
            return portError(ErrNo::DeviceIoError);
        }
    }
    return {};
}

void SerialPort::readAvailable()
{
    m_pending += m_port->readAll();
    if (m_pending.isEmpty() || m_deliveryQueued)
        return;
    // Further bytes that arrive before deliver runs just join m_pending, so one queued call hands
    // them over together. Queuing also keeps receivers from running inside a write that is still
    // waiting.
    m_deliveryQueued = true;
    QMetaObject::invokeMethod(this, &SerialPort::deliver, Qt::QueuedConnection);
}

void SerialPort::deliver()
{
    // Cleared before the signal, so bytes that arrive while receivers run can queue a new
    // delivery.
    m_deliveryQueued = false;
    if (m_pending.isEmpty())
        return;
    // Emptied before emitting, so a nested delivery cannot hand out the same bytes twice.
    const QByteArray bytes = std::exchange(m_pending, {});
    emit received(bytes);
}
