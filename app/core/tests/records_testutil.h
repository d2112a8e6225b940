/*
 * Gives record tests their folders, file contents and varied field values. Tests make an empty
 * folder, write bytes, and read them back whole, as a SHA-256 hash or as one value at an offset.
 * Filler walks a record through recordFields, which hands each field back to it, so nested records
 * and arrays are filled by recursion; a given seed repeats the same values.
 */
#pragma once
// Small helpers for tests of the record files.
#include "recordcodec.h"

#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace recordtest
{

// A fresh folder under the binary's program folder.
inline QString freshDir(const QString &name)
{
    QString d = QString::fromStdString(orvoTestHome()) + '/' + name;
    QDir(d).removeRecursively();
    QDir().mkpath(d);
    return d;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline QByteArray fileHash(const QString &path)
{
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256);
}

inline void putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

template <class T> T valueAt(const QByteArray &b, qint64 offset)
{
    T v{};
    // Copying the bytes allows any offset, aligned or not. A read past the end, or a negative
    // offset, fails the test and gives a zero value instead of touching foreign memory.
    if (offset >= 0 && offset + qint64(sizeof(T)) <= b.size())
        std::memcpy(&v, b.constData() + offset, sizeof(T));
    else
        ADD_FAILURE() << "offset " << offset << " beyond " << b.size();
    return v;
}

// Fills every field, reserved bytes included, with varied non-zero values.
struct Filler {
    QRandomGenerator rng;
    int maxText = 6;
    explicit Filler(quint32 seed = 12345) : rng(seed) {}

    template <class T> void operator()(T &x)
    {
        using namespace recordcodec_detail;
        if constexpr (std::is_floating_point_v<T>) {
            // Steps of 1/64 from -15625 to just under 15625. The numerator stays below 2^24, so
            // even a float holds each value exactly.
            x = T(int(rng.bounded(2000000)) - 1000000) / T(64);
        } else if constexpr (std::is_arithmetic_v<T>) {
            x = T(rng.generate());
            if (x == 0)
                x = 1;
        } else if constexpr (std::is_same_v<T, QString>) {
            int n = int(rng.bounded(maxText + 1));
            QByteArray b;
            // Bytes from 1 to 255, never a zero byte; the text itself may be empty.
            for (int i = 0; i < n; ++i)
                b.append(char(rng.bounded(1, 256)));
            x = fromCp1252(b);
        } else if constexpr (IsFixedText<T>::value) {
            for (auto &c : x.bytes)
                c = char(rng.bounded(256));
        } else if constexpr (IsBounded<T>::value || IsStdArray<T>::value) {
            for (auto &e : x)
                (*this)(e);
        } else {
            recordFields(x, *this);
        }
    }
};

} // namespace recordtest
