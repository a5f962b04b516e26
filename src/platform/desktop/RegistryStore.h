#pragma once

#include <QString>

// The few registry values the program keeps (the Run values for automatic start).
// Windows keeps a 64-bit and a 32-bit ("default" for this program) view of the same
// key; the store keeps them apart so code that looks in both views behaves as it
// would there.
namespace platform {

// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
inline const QString RUN_KEY = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\");

class RegistryStore
{
public:
    enum class View
    {
        Default, // the view a 32-bit program sees without asking
        Native64 // KEY_WOW64_64KEY
    };

    virtual ~RegistryStore() = default;

    // False when the value does not exist or cannot be read; *value is then unchanged.
    virtual bool readValue(View view, const QString& key, const QString& name, QString* value) const = 0;
    // False when the value could not be stored.
    virtual bool writeValue(View view, const QString& key, const QString& name, const QString& value) = 0;
    // False when the value did not exist or could not be deleted.
    virtual bool deleteValue(View view, const QString& key, const QString& name) = 0;
};

// The process-wide store (FileRegistryStore in the user's config folder) or a test's.
RegistryStore& registryStore();
void setRegistryStore(RegistryStore* store); // not owned; nullptr restores the default

} // namespace platform
