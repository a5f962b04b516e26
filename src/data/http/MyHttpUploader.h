#pragma once

#include <QString>

#include "iHttpUploadS.h"

// The multipart uploader used by the print pipeline and the account operations. It adds a
// caller-chosen id (with a free text that the uploader does not read) and reports the end
// with LoadAllFinished and Signal_one_thing_load_finished, and the progress with
// Signal_ProgressChanged, sent only when the percentage has grown by more than one point
// since the last signal, and always once the whole body is out. After the end signals the
// uploader is idle again: id 0, text and error cleared.
//
// Created without a parent on the thread whose event loop runs the upload.
class MyHttpUploader final : public iHttpUploadS
{
    Q_OBJECT

public:
    MyHttpUploader();
    Q_DISABLE_COPY_MOVE(MyHttpUploader)

    void SetUploadId(int id, const QString& text);
    // id 0, text "", and back to idle.
    void Clear();

    void OnFinished(int error) override;
    void OnProgress(qint64 done, qint64 total) override;

signals:
    void LoadAllFinished(int id, bool failed);
    void Signal_ProgressChanged(int _id, qlonglong done, qlonglong total);
    void Signal_one_thing_load_finished(int id, bool succeeded);

private:
    int m_id = 0;
    QString m_text;
    double m_lastPercent = 0.0;
};
