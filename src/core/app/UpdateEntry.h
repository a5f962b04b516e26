#pragma once

#include <list>
#include <string>
#include <vector>

// What an update check learned about one published version: its six-digit version
// number, the entry's texts, the installer's arguments and the files to download. Plain
// values; copies are deep.

// Six parts and their combined value
// major*100000 + minor*10000 + build*1000 + revision*100 + majorRevision*10 + minorRevision,
// the form the settings record and the service keep. Versions are compared part by part
// (IsNewerThan), never by the combined value.
class UpdateVersionNumber
{
public:
    // True when this version comes after other: the first part that differs decides, so
    // 1.3 comes after 1.2.6.4 and 1.2.12 after 1.2.9, which the combined value gets wrong.
    bool IsNewerThan(const UpdateVersionNumber& other) const;

    // Stores the parts as given and computes the value (clamped to the int range).
    void SetParts(int major, int minor, int build, int revision, int majorRevision, int minorRevision);
    // Stores the value whole and splits its last six decimal digits into the parts.
    void SetValue(int value);
    int Value() const { return m_value; }

    int Major() const { return m_major; }
    int Minor() const { return m_minor; }
    int Build() const { return m_build; }
    int Revision() const { return m_revision; }
    int MajorRevision() const { return m_majorRevision; }
    int MinorRevision() const { return m_minorRevision; }

private:
    int m_major = 0;
    int m_minor = 0;
    int m_build = 0;
    int m_revision = 0;
    int m_majorRevision = 0;
    int m_minorRevision = 0;
    int m_value = 0;
};

// One file of an update, in fixed terminated text fields (longer texts are cut).
struct UpdateFileRecord
{
    char path[100] = {}; // relative path
    char url[200] = {};  // where it is downloaded from
    char md5[40] = {};   // expected MD5 as hexadecimal text

    void SetPath(const std::string& text);
    void SetUrl(const std::string& text);
    void SetMd5(const std::string& text);
};

class UpdateEntry
{
public:
    UpdateVersionNumber& Version() { return m_version; }
    const UpdateVersionNumber& Version() const { return m_version; }

    void SetText1(std::string text) { m_text1 = std::move(text); }
    void SetText2(std::string text) { m_text2 = std::move(text); }
    void SetText3(std::string text) { m_text3 = std::move(text); }
    void SetText4(std::string text) { m_text4 = std::move(text); }
    void SetText5(std::string text) { m_text5 = std::move(text); }
    std::string Text1() const { return m_text1; }
    std::string Text2() const { return m_text2; }
    std::string Text3() const { return m_text3; }
    std::string Text4() const { return m_text4; }
    std::string Text5() const { return m_text5; }

    std::list<std::string>& InstallArgs() { return m_installArgs; }
    const std::list<std::string>& InstallArgs() const { return m_installArgs; }
    std::vector<UpdateFileRecord>& Files() { return m_files; }
    const std::vector<UpdateFileRecord>& Files() const { return m_files; }

private:
    UpdateVersionNumber m_version;
    std::string m_text1;
    std::string m_text2;
    std::string m_text3;
    std::string m_text4;
    std::string m_text5;
    std::list<std::string> m_installArgs;
    std::vector<UpdateFileRecord> m_files;
};
