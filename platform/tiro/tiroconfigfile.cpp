/*
 * Turns a list of saved devices, each with its modules, into XML text and reads such text back.
 * The writing side walks the list once. The reading side pulls tokens one at a time, uses the
 * nesting depth to decide which element may come next, and hands each module's attributes to a
 * helper that checks them. It is strict: an unknown element or attribute, stray text or a number
 * out of range refuses the whole input, so a caller gets a complete list or nothing.
 */
#include "tiroconfigfile.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace tiro
{

QByteArray formatConfiguration(const std::vector<SavedDevice> &devices)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("TiroConfiguration"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    for (const SavedDevice &d : devices) {
        w.writeStartElement(QStringLiteral("Device"));
        for (const SavedModule &m : d.modules) {
            // An empty element takes the attributes written after it and closes itself, so the one
            // writeEndElement below the inner loop ends the Device.
            w.writeEmptyElement(QStringLiteral("Module"));
            w.writeAttribute(QStringLiteral("name"), m.name);
            w.writeAttribute(QStringLiteral("typeCode"), QString::number(m.typeCode));
            w.writeAttribute(QStringLiteral("identity"), m.identity);
            w.writeAttribute(QStringLiteral("identityOption"), QString::number(m.identityOption));
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

namespace
{

// Writes `out` only on success. The 11 characters allowed are the length of -2147483648, the
// longest 32-bit value without leading zeros.
bool toInt32(QStringView text, std::int32_t *out)
{
    // Plain decimal only: no blanks, no sign other than a leading minus.
    if (text.isEmpty() || text.size() > 11)
        return false;
    // isDigit() also accepts digits of other scripts, hence the extra test for ASCII. A lone "-"
    // passes this loop and fails in the conversion.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isDigit() && text[i].unicode() < 128) && !(i == 0 && text[i] == QLatin1Char('-')))
            return false;
    bool ok = false;
    // Parsed in 64 bits so that 11 digits such as 99999999999 still convert and are then refused
    // by the range test.
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = std::int32_t(v);
    return true;
}

// On false `m` may be partly filled, so the caller must drop it. Attributes may come in any order;
// name and typeCode are required.
bool readModule(const QXmlStreamAttributes &attrs, SavedModule *m)
{
    bool hasName = false, hasType = false, hasIdentity = false;
    for (const QXmlStreamAttribute &a : attrs) {
        const QStringView n = a.name();
        const QStringView v = a.value();
        if (!a.namespaceUri().isEmpty())
            return false;
        if (n == QLatin1String("name") && !hasName) {
            if (v.size() > kMaxNameLength)
                return false;
            m->name = v.toString();
            hasName = true;
        } else if (n == QLatin1String("typeCode") && !hasType) {
            if (!toInt32(v, &m->typeCode))
                return false;
            hasType = true;
        } else if (n == QLatin1String("identity") && !hasIdentity) {
            if (v.size() > kMaxNameLength)
                return false;
            m->identity = v.toString();
            hasIdentity = true;
        } else if (n == QLatin1String("identityOption")) {
            if (!toInt32(v, &m->identityOption))
                return false;
        } else {
            return false;
        }
    }
    if (!hasName || !hasType)
        return false;
    // Only a missing identity falls back to the name; one that is present but empty stays empty.
    if (!hasIdentity)
        m->identity = m->name;
    return true;
}

} // namespace

std::optional<std::vector<SavedDevice>> parseConfiguration(const QByteArray &text)
{
    // Exactly 1,048,576 bytes still pass.
    if (text.size() > (1 << 20))
        return std::nullopt;
    QXmlStreamReader r(text);
    // Entities are never expanded: a DTD refuses the file before anything is read.
    r.setNamespaceProcessing(false);
    std::vector<SavedDevice> devices;
    int depth = 0; // 1 root, 2 device, 3 module
    bool sawRoot = false;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        switch (t) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        case QXmlStreamReader::StartElement: {
            const QStringView name = r.name();
            // `depth` grows only after these checks, so it counts the enclosing elements: a Module
            // is judged at 2, and anything inside a Module at 3, where it is refused.
            if (depth == 0) {
                if (sawRoot || name != QLatin1String("TiroConfiguration"))
                    return std::nullopt;
                const auto attrs = r.attributes();
                if (attrs.size() != 1 || attrs[0].name() != QLatin1String("version") ||
                    attrs[0].value() != QLatin1String("1"))
                    return std::nullopt;
                sawRoot = true;
            } else if (depth == 1) {
                if (name != QLatin1String("Device") || !r.attributes().isEmpty() ||
                    int(devices.size()) >= kMaxSavedDevices)
                    return std::nullopt;
                devices.emplace_back();
            } else if (depth == 2) {
                SavedModule m;
                if (name != QLatin1String("Module") || !readModule(r.attributes(), &m) ||
                    int(devices.back().modules.size()) >= kMaxSavedModules)
                    return std::nullopt;
                devices.back().modules.push_back(std::move(m));
            } else {
                return std::nullopt;
            }
            ++depth;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // The line breaks and indentation that the writer's auto-formatting adds arrive here
            // as whitespace.
            if (!r.isWhitespace())
                return std::nullopt;
            break;
        case QXmlStreamReader::Invalid:
            return std::nullopt;
        default:
            break;
        }
    }
    if (r.hasError() || !sawRoot)
        return std::nullopt;
    // A root without devices gives an empty list, which differs from the nullopt of a refused
    // text.
    return devices;
}

} // namespace tiro
