/*
 * Implements the part-by-part version comparison, the two ways of filling a version (from its
 * parts or from its combined value) and the size-bounded setters of the file record's text fields.
 */
#include "UpdateEntry.h"

#include <algorithm>
#include <array>
#include <climits>

#include "TextHelpers.h"

bool UpdateVersionNumber::IsNewerThan(const UpdateVersionNumber& other) const
{
    const auto parts = [](const UpdateVersionNumber& version) {
        return std::array<int, 6> { version.m_major,
            version.m_minor,
            version.m_build,
            version.m_revision,
            version.m_majorRevision,
            version.m_minorRevision };
    };
    // std::array compares lexicographically in the order listed above, so major decides first and
    // minorRevision last.
    return parts(*this) > parts(other);
}

void UpdateVersionNumber::SetParts(int major, int minor, int build, int revision, int majorRevision, int minorRevision)
{
    m_major = major;
    m_minor = minor;
    m_build = build;
    m_revision = revision;
    m_majorRevision = majorRevision;
    m_minorRevision = minorRevision;
    // The parts come from a downloaded document; out-of-range parts must not overflow.
    const long long value = major * 100000LL + minor * 10000LL + build * 1000LL + revision * 100LL
        + majorRevision * 10LL + minorRevision;
    // Parts 1,2,3,4,5,6 sum to 123456; a major of 30000 gives 3000000000, which is clamped to
    // 2147483647.
    m_value = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void UpdateVersionNumber::SetValue(int value)
{
    m_value = value;
    // For the value 1234567, m_value stays whole but major is (1234567/100000)%10 = 2, so digits
    // above the sixth are not in the parts.
    m_major = (value / 100000) % 10;
    m_minor = (value / 10000) % 10;
    m_build = (value / 1000) % 10;
    m_revision = (value / 100) % 10;
    m_majorRevision = (value / 10) % 10;
    m_minorRevision = value % 10;
}

void UpdateFileRecord::SetPath(const std::string& text)
{
    // The bound is the field's full size: 100 bytes here, 200 and 40 in the setters below.
    SafeStrCat(path, text.c_str(), sizeof(path));
}

void UpdateFileRecord::SetUrl(const std::string& text)
{
    SafeStrCat(url, text.c_str(), sizeof(url));
}

void UpdateFileRecord::SetMd5(const std::string& text)
{
    SafeStrCat(md5, text.c_str(), sizeof(md5));
}
