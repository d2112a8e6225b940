#pragma once
// MSComm1: the serial line to the relay and digital-input module, 9,600 baud, 8N1, no flow
// control, over QSerialPort.
//
// COM n is the character device the [serial] section of the machine file names for it
// (kernel/serialports.h), read anew at every open, so an edit counts at the next open. A
// number without an entry, or an entry that does not resolve to a character device under
// /dev/, is no port: opening it fails with 8002. No device path ever comes from anywhere
// else.
#include "errors.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QSerialPort;

class SerialPort : public QObject
{
    Q_OBJECT
  public:
    // COM number -> device path as written.
    using PortMap = std::map<int, QString>;
    using PortLookup = std::function<PortMap()>;

    // Ports from the machine file of programFolder, else of the code folder.
    explicit SerialPort(const QString &programFolder, QObject *parent = nullptr);
    // Ports from a lookup of the caller's (tests).
    explicit SerialPort(PortLookup lookup, QObject *parent = nullptr);
    ~SerialPort() override;

    static PortMap machinePorts(const QString &programFolder);

    void setPortNumber(int number) { m_number = number; }
    int portNumber() const { return m_number; }

    // 8002 "Invalid port number", 8005 "Port already open" (busy or refused), 57 otherwise.
    OrvoError open();
    void close();
    bool isOpen() const;
    // Returns once the bytes have been handed to the device (at most 500 ms); a failure or
    // a time-out is 57.
    OrvoError write(const QByteArray &bytes);

  signals:
    // The bytes received, as they arrive; delivered from the event loop, never from inside
    // a write.
    void received(const QByteArray &bytes);

  private:
    void readAvailable();
    void deliver();

    PortLookup m_lookup;
    QSerialPort *m_port = nullptr;
    int m_number = 1;
    QByteArray m_pending;
    bool m_deliveryQueued = false;
};
