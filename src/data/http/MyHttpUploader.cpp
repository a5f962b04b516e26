#include "MyHttpUploader.h"

MyHttpUploader::MyHttpUploader()
    : iHttpUploadS(nullptr)
{
    Reset();
}

void MyHttpUploader::SetUploadId(int id, const QString& text)
{
    m_id = id;
    m_text = text;
    m_lastPercent = 0.0;
}

void MyHttpUploader::Clear()
{
    m_id = 0;
    m_text.clear();
    m_lastPercent = 0.0;
    Reset();
}

void MyHttpUploader::OnFinished(int error)
{
    const int id = m_id;
    emit LoadAllFinished(id, error != 0);
    emit Signal_one_thing_load_finished(id, error == 0);
    Clear();
}

void MyHttpUploader::OnProgress(qint64 done, qint64 total)
{
    // A total of 0 gives an infinite or undefined percentage; neither throws, and only a
    // report with bytes sent can pass the checks below.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    if (percent - m_lastPercent > 1.0 || (done > 0 && done == total)) {
        emit Signal_ProgressChanged(m_id, done, total);
        m_lastPercent = percent;
    }
}
