/*
 * Tests the avatar form's OK step, which saves the picture under the data folder's HeadImage
 * folder and passes that file's path to the uploader set with SetUploader. The form emits
 * signal_close_clicked only when both the save and the upload work, and a failed upload leaves no
 * file behind. The uploader is a callable that takes the saved path and returns whether it worked.
 * The tests use it to record paths, to click OK again while it runs, or to delete the form before
 * it returns. Each test first clears the HeadImage folder, or a file of that name, so every run
 * starts alike.
 */
#include "SelectAvatarWidget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "AppSetting.h"

namespace {

// The data folder and the name are joined with no separator, so the path is right only when
// dataDir ends in one.
QString HeadImages()
{
    return AppSetting::instance()->dataDir() + QStringLiteral("HeadImage");
}

// Records each upload and answers with the given result.
struct Uploads
{
    // Each call gives a fresh callable that appends every path it is handed to paths and returns
    // the fixed result, so one Uploads can record a working upload and then a failing one.
    SelectAvatarWidget::Uploader uploader(bool result)
    {
        return [this, result](const QString& path) {
            paths << path;
            return result;
        };
    }
    QStringList paths;
};

} // namespace

TEST(SelectAvatarWidget, OkSavesUploadsAndClosesOnlyWhenBothWork)
{
    // Both calls are needed because HeadImage may be left as a folder by an earlier test or as a
    // plain file by the failed-save test.
    QDir(HeadImages()).removeRecursively();
    QFile::remove(HeadImages());
    SelectAvatarWidget form(nullptr);
    QSignalSpy closed(&form, &FormMyDialogBase::signal_close_clicked);
    Uploads uploads;

    form.SetUploader(uploads.uploader(true));
    form.slot_btn_window_mbtn_ok_clicked();
    ASSERT_EQ(uploads.paths.size(), 1);
    // The saved picture is scaled to 140 by 140, whatever the form started with.
    EXPECT_EQ(QImage(uploads.paths.at(0)).size(), QSize(140, 140));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(form.ErrorText().isEmpty());

    form.SetUploader(uploads.uploader(false));
    form.slot_btn_window_mbtn_ok_clicked();
    ASSERT_EQ(uploads.paths.size(), 2);
    // A second save gets a new path rather than overwriting the first picture.
    EXPECT_NE(uploads.paths.at(1), uploads.paths.at(0));
    // The count stays at 1 from the first attempt: a failed upload keeps the form open and sets an
    // error text instead.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.ErrorText().isEmpty());
}

TEST(SelectAvatarWidget, OkWhileAnUploadWaitsIsIgnoredAndAFailedUploadLeavesNoFile)
{
    QDir(HeadImages()).removeRecursively();
    QFile::remove(HeadImages());
    SelectAvatarWidget form(nullptr);
    QSignalSpy closed(&form, &FormMyDialogBase::signal_close_clicked);
    QStringList paths;
    bool result = true;
    // The upload clicks OK again, as a user can while it waits in its event loop.
    form.SetUploader([&](const QString& path) {
        paths << path;
        // This nested call must be ignored while the first upload is still running, so paths grows
        // by one only.
        form.slot_btn_window_mbtn_ok_clicked();
        return result;
    });
    form.slot_btn_window_mbtn_ok_clicked();
    EXPECT_EQ(paths.size(), 1);
    EXPECT_EQ(closed.count(), 1);
    // Only the picture from the working upload stays in the folder.
    EXPECT_EQ(QDir(HeadImages()).entryList(QDir::Files).size(), 1);

    result = false;
    form.slot_btn_window_mbtn_ok_clicked();
    ASSERT_EQ(paths.size(), 2);
    // The picture saved for the failed upload is removed again, so the folder still holds one
    // file.
    EXPECT_FALSE(QFile::exists(paths.at(1)));
    EXPECT_EQ(QDir(HeadImages()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(closed.count(), 1);
}

TEST(SelectAvatarWidget, AFailedSaveUploadsNothing)
{
    QDir(HeadImages()).removeRecursively();
    // A file with the folder's name keeps the folder from being created, so saving fails before
    // any upload.
    QFile blocker(HeadImages()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SelectAvatarWidget form(nullptr);
    QSignalSpy closed(&form, &FormMyDialogBase::signal_close_clicked);
    Uploads uploads;
    form.SetUploader(uploads.uploader(true));
    form.slot_btn_window_mbtn_ok_clicked();
    EXPECT_TRUE(uploads.paths.isEmpty());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(form.ErrorText().startsWith(QStringLiteral("头像保存失败")));
    // The blocking file is removed so that it cannot make later tests fail to save.
    QFile::remove(HeadImages());
}

TEST(SelectAvatarWidget, ItsOwnerMayDeleteItWhileTheUploadWaits)
{
    const struct
    {
        const char* what;
        bool uploaded;
    } cases[] = {
        { "the upload works", true },
        { "the upload fails", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(HeadImages()).removeRecursively();
        QFile::remove(HeadImages());
        // The QPointer turns null once the form is deleted, so the checks can see the deletion
        // without touching freed memory.
        QPointer<SelectAvatarWidget> form = new SelectAvatarWidget(nullptr);
        form->show();
        // The owner deletes the form when it asks to be closed, as a window owner may.
        QObject::connect(form, &FormMyDialogBase::signal_close_clicked, [&form] { delete form; });
        QStringList paths;
        form->SetUploader([&](const QString& path) {
            paths << path;
            // While the upload waits in its event loop, the user closes the form.
            QTest::mouseClick(form->findChild<QWidget*>(QStringLiteral("closeButton")), Qt::LeftButton);
            // The close click runs the connected lambda at once, so the form is already gone while
            // the uploader is still inside its call.
            EXPECT_TRUE(form.isNull());
            return c.uploaded;
        });
        QTest::mouseClick(form->findChild<QWidget*>(QStringLiteral("okButton")), Qt::LeftButton);
        EXPECT_TRUE(form.isNull());
        ASSERT_EQ(paths.size(), 1);
        // The uploaded file is kept exactly when the upload reports success, even though the form
        // no longer exists.
        EXPECT_EQ(QFile::exists(paths.at(0)), c.uploaded);
    }
}
