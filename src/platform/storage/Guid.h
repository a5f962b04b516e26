#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QUuid>

// GUIDs as Windows lays them out. In memory a GUID is Data1 (32 bits), Data2 and
// Data3 (16 bits each) in little-endian order, then the 8 bytes of Data4; its text
// form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
namespace platform {

// A new random GUID. Tests replace the source to get known values.
QUuid newGuid();
void setGuidSource(std::function<QUuid()> source); // an empty function restores the default

// The 16 bytes of the GUID in Windows memory order.
QByteArray guidMemoryBytes(const QUuid& guid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
QString guidWindowsText(const QUuid& guid);

} // namespace platform
