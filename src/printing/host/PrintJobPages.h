#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "DevMode.h"

class PrintJobFiles;

// What the printer host's job executor hands to an output path for one downloaded job: the
// pages "img/1.bmp" ... "img/<pageCount>.bmp" of the job (read from its archive, or from the
// folder it was unpacked into) and the settings that came with them. Both output paths (the device-context path and the
// QPrinter path) take this record, run on the executor's worker thread and return whether the job was printed.
struct PrintJobPages
{
    QString jobFolder; // no trailing "/"; for the log only when files is set
    int pageCount = 0;
    QString printerCode; // the driver name the client asked for
    QString printerName;
    QString documentName;
    platform::DEVMODEW devMode; // the client's print settings record
    QString settingsText; // the whole text of "set/set.set"
    // Where the pages are read: these files when set (PrintJobFiles::Of), else jobFolder.
    std::shared_ptr<const PrintJobFiles> files;
};

using PrintOutputPath = std::function<bool(const PrintJobPages& job)>;
