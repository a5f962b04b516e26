/*
 * Tests where spool and job folders lie. The root is built from the home folder in the password
 * database, not from $HOME. A job folder must be a direct child of that root, compared one path
 * component at a time after normalisation. A usable job folder must also exist as a real
 * directory, not a link or file, under a root that is not itself a link. spoolFolderKey gives the
 * normalised form used for comparisons.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "SpoolFolder.h"

TEST(SpoolFolder, LiesBelowThePasswdHomeNotHomeVariable)
{
    // The test main points $HOME at a private folder; the spool folder must not follow it.
    const QString home = QFile::decodeName(::getpwuid(::geteuid())->pw_dir);
    // The test's main has redirected $HOME, so both homes differ. This shows that userHome() does
    // not just echo $HOME.
    ASSERT_NE(home, QDir::homePath());
    EXPECT_EQ(platform::userHome(), home);
    // spoolFolderIn appends ".cache/" and the spool folder name to a home path that ends in a
    // slash.
    EXPECT_EQ(platform::spoolFolder(), platform::spoolFolderKey(home) + ".cache/netprinter/");
    EXPECT_EQ(platform::spoolFolderIn("/tmp/h/"), "/tmp/h/.cache/netprinter/");
}

TEST(SpoolFolder, JobFolderPathsAreDirectChildrenComparedByWholeComponent)
{
    const QString root = "/home/u/.cache/netprinter/";
    struct Case {
        const char* folder;
        bool inside;
    } const cases[] = {
        {"/home/u/.cache/netprinter/1377226651", true},
        {"/home/u/.cache/netprinter//1377226651/", true},
        {"/home/u/.cache/netprinter/a/../job", true},
        {"/home/u/.cache/netprinter/", false},
        {"/home/u/.cache/netprinter/job/deeper", false},
        {"/home/u/.cache/netprinter/../../Documents", false},
        {"/home/u/.cache/netprinter-evil/job", false},
        {"/home/u/.cache/netprinterjob", false},
        {"home/u/.cache/netprinter/job", false},
        {"", false},
    };
    // The root itself, grandchildren, ".." escapes, names that merely start with the root's text,
    // relative paths and the empty string are all refused. Doubled slashes and "a/.." are resolved
    // first, so those forms count as direct children.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::isJobFolderPath(c.folder, root), c.inside) << c.folder;
    }
    // Time-stamped folders started in the same second share a long prefix and are still two jobs.
    EXPECT_NE(platform::spoolFolderKey(root + "1377226651-1"), platform::spoolFolderKey(root + "1377226651-12"));
    // A trailing slash and a leading "./" are both normalised away, so both spellings give one
    // key.
    EXPECT_EQ(platform::spoolFolderKey(root + "job/"), platform::spoolFolderKey(root + "./job"));
}

TEST(SpoolFolder, UsableJobFolderIsARealOwnFolderNotALink)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The root is made under a throwaway home. Inside it go a real job folder, a link to a folder
    // outside the root, and a plain file.
    const QString root = platform::spoolFolderIn(home.path());
    ASSERT_TRUE(QDir().mkpath(root + "job"));
    ASSERT_TRUE(QDir().mkpath(home.path() + "/Documents"));
    ASSERT_TRUE(QFile::link(home.path() + "/Documents", root + "link"));
    QFile file(root + "file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(platform::isUsableJobFolder(root + "job", root));
    EXPECT_FALSE(platform::isUsableJobFolder(root + "link", root));
    EXPECT_FALSE(platform::isUsableJobFolder(root + "file", root));
    EXPECT_FALSE(platform::isUsableJobFolder(root + "missing", root));
    // A real folder outside the root is refused even though it exists.
    EXPECT_FALSE(platform::isUsableJobFolder(home.path() + "/Documents", root));

    // A spool root that is itself a link is refused too.
    const QString linkedHome = home.path() + "/other";
    ASSERT_TRUE(QDir().mkpath(linkedHome + "/.cache"));
    ASSERT_TRUE(QFile::link(home.path() + "/.cache/netprinter", linkedHome + "/.cache/netprinter"));
    // Here the job path sits under the linked root, and the check refuses it.
    EXPECT_FALSE(platform::isUsableJobFolder(platform::spoolFolderIn(linkedHome) + "job",
                                             platform::spoolFolderIn(linkedHome)));
}
