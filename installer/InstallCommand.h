#pragma once

#include <QString>
#include <QStringList>

// The installer's command line, one text: "INSTALL#TV#driver<id>#<colour>#<printer name>:<folder>"
// installs, "UNINSTALL" removes; a few other keywords are recognised and do nothing here.
//
// The folder is everything after the first ":" (a second ":" is kept, as in a drive path); the
// part before it is split at "#", and five or more fields make an install whatever field 0 says.
// All comparisons are case-sensitive.
namespace installer {

enum Verb {
    NoVerb = 0,
    InstallVerb = 101,
    UninstallVerb = 102,
    ExportSpoolVerb = 103,
    ShowWindowsVerb = 104,
    RegisterVerb = 105,
    GetJobVerb = 108,
};

struct InstallParameters
{
    QString driverSuffix; // "#" + field 1 + "#" + field 2
    QString printerName; // field 4
    QString sourceFolder; // the folder after ":", with "/" separators
    bool color = false; // true unless field 3 reads as the number 1
    // The "#" part had more than five fields: a name or id holding "#" that shifted them.
    bool extraFields = false;
};

// Cuts the text at every occurrence of the delimiter, keeping empty pieces; a text without the
// delimiter is one piece (so "" gives one empty piece).
QStringList splitText(const QString& text, const QString& delimiter);

// Reads the line into parameters (the folder whatever the verb) and returns the verb.
Verb parseCommandLine(const QString& line, InstallParameters* parameters);

// The suffix as it may stand in a file name: the first 259 characters with \ / ? " * : < >
// turned into "_" ("#" stays).
QString cleanDriverSuffix(const QString& suffix);

} // namespace installer
