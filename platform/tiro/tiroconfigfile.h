#pragma once
// "orvondt.xml", the saved device configuration of an acquisition system.
//
// Format (version 1), UTF-8 XML, written through a temporary file:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <TiroConfiguration version="1">
//     <Device>
//       <Module name="Sim1038-1" typeCode="1038" identity="Sim1038-1" identityOption="0"/>
//     </Device>
//     <Device/>
//   </TiroConfiguration>
//
// One <Device> per device in list order, one <Module> per module of it in list
// order. `name` and `identity` are texts of at most 255 characters, `typeCode`
// and `identityOption` decimal 32-bit integers; `identity` defaults to the name
// and `identityOption` to 0. A reader refuses the whole file (and nothing is
// restored) when it is over 1 MiB, holds a DTD, carries another version, an
// unknown element or attribute, a bad number, a name over 255 characters, more
// than 64 devices or more than 64 modules in a device, or is not well formed.

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace tiro
{

inline constexpr int kMaxSavedDevices = 64;
inline constexpr int kMaxSavedModules = 64;
inline constexpr int kMaxNameLength = 255;

struct SavedModule {
    QString name;
    std::int32_t typeCode = 0;
    QString identity;
    std::int32_t identityOption = 0;
    bool operator==(const SavedModule &) const = default;
};

struct SavedDevice {
    std::vector<SavedModule> modules;
    bool operator==(const SavedDevice &) const = default;
};

QByteArray formatConfiguration(const std::vector<SavedDevice> &devices);
// nullopt when the text is refused.
std::optional<std::vector<SavedDevice>> parseConfiguration(const QByteArray &text);

} // namespace tiro
