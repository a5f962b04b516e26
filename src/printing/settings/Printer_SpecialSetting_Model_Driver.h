#pragma once

#include <mutex>

#include <QMultiMap>
#include <QObject>
#include <QString>

#include "MMSCMibSingleton.h"
#include "Printer_SpecialSetting_Model.h"

// The printer special settings store: records by text key, saved to and loaded from
// "printer_setting.kz" in the data folder (g_dataDir). Equal keys read from a file are all
// kept. The lock guards the map while it is written out and while a loaded map replaces it.
//
// File format (QDataStream, Qt 5.15 encoding, big-endian): the entry count (unsigned 32 bits),
// then each entry from the greatest key down to the smallest: the key (QString) and the record
// (Printer_SpecialSetting_Model's stream form).
class Printer_SpecialSetting_Model_Driver final : public QObject,
                                                  public MMSCMibSingleton<Printer_SpecialSetting_Model_Driver>
{
    Q_OBJECT

public:
    // The store of the process (created on first use, from any thread).
    static Printer_SpecialSetting_Model_Driver* GetInstance();

    // Writes the whole map into the file, replacing it. False when the map is empty (nothing
    // is written) or the file cannot be written.
    bool SaveToFile();
    // Replaces the map by the file's entries. A missing file gives an empty map and true; a
    // file that cannot be read or ends before its last entry gives an empty map and false.
    bool LoadFromFile();

    // Path of the store's file.
    static QString FilePath();

    // The map, and its replacement; both under the lock.
    QMultiMap<QString, Printer_SpecialSetting_Model> Entries();
    void SetEntries(const QMultiMap<QString, Printer_SpecialSetting_Model>& entries);

    // Trial of page scaling: "<temp>/Fenwarprinter/1377226651/1.bmp" scaled by factor (without
    // keeping its proportions, smoothly) and drawn at (1000, 1000) on a white page of the
    // bitmap's own size, saved beside it as "333.bmp". The text is not used. False when the
    // bitmap cannot be read or the page cannot be saved.
    bool TrialScaleImage(const QString& text, double factor);
    // Trial of a folder walk: writes "#####开始转换:" and the name of each file of the folder
    // (hidden ones too, in case-insensitive order) to standard output. Always true.
    bool TrialListFolder(const QString& firstText, const QString& folder);

private:
    friend class MMSCMibSingleton<Printer_SpecialSetting_Model_Driver>;
    Printer_SpecialSetting_Model_Driver() = default;

    QMultiMap<QString, Printer_SpecialSetting_Model> m_entries;
    std::mutex m_lock; // non-recursive
};
