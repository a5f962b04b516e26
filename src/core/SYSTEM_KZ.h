#pragma once

#include <string>

class QString;

// The system facade: new GUID texts, number parsing, the program's automatic-start values
// "Ostrafen" and "Fenwar" under the Run key, opening files or URLs with the desktop, and the
// zip library's two functions.
// It holds no data; any number of instances may exist and any may be used.
class SYSTEM_KZ
{
public:
    // A new GUID's 16 bytes in memory order (first three fields little-endian), each as two
    // lower-case hexadecimal digits: 32 characters.
    std::string NewGuidText();

    // The decimal number at the start of the text's first 1024 bytes (leading white space
    // and a sign allowed; 0 when there is none). Out-of-range numbers are clamped to int.
    int TextToInt(std::string text);

    // Writes "Ostrafen" = AutoStartCommand() in the default view. False when not written.
    bool SetAutoStart();
    // True when "Ostrafen" in either view names "Tavrin.exe" (case-sensitive).
    bool IsAutoStart();
    // Deletes "Ostrafen" from both views. True when it is gone from both.
    bool RemoveAutoStart();
    // True when "Fenwar" exists in either view.
    bool HasFenwarAutoStart();
    // Deletes "Fenwar" from both views. True when it is gone from both.
    bool RemoveFenwarAutoStart();

    // Opens file (a local path, Windows separators allowed, or a URL) with the desktop
    // when op is "open" (or empty); other operations have no Linux counterpart and do
    // nothing. The opening is posted to the application's thread and its result is not
    // used; returns 1 at once. Any thread.
    int ShellExecuteAsync(const std::u16string& file, const std::u16string& op);
    // ShellExecuteAsync with the path's first 1024 UTF-16 units and "open".
    int OpenWithShell(const QString& path);

    // The zip library's "ZipCompress" (source folder, archive file, level; the program passes
    // 1) and "ZipExtract" (archive file, target folder): UTF-16 paths, "\" or "/" separators
    // (see ZipLibrary.h). Each returns the export's result, 0 when it failed and another value
    // when it succeeded, or -1 without calling anything when the library or the export is
    // missing. A caller that needs the work done must treat -1 as a failure too.
    static int ZipCompress(const char16_t* sourceFolder, const char16_t* archiveFile, int level);
    static int ZipExtract(const char16_t* archiveFile, const char16_t* targetFolder);
};
