#pragma once

#include <QString>

// One accepted print job of the virtual printer, as the intake hands it to the request: what
// its datagram said and where its page images are.
class PrintJobModel
{
public:
    // Device name the virtual printer reported.
    QString GetPDname() const;
    void SetPDname(const QString& name);
    // E-mail the virtual printer reported.
    QString GetPEmail() const;
    void SetPEmail(const QString& email);
    // The job folder with the page images, ending with "/".
    QString GetSpoolFolder() const;
    void SetSpoolFolder(const QString& folder);
    // Document name.
    QString GetFFilename() const;
    void SetFFilename(const QString& name);
    int GetPageCount() const;
    void SetPageCount(int count);

private:
    QString m_pDname;
    QString m_pEmail;
    QString m_spoolFolder;
    QString m_fFilename;
    int m_pageCount = 0;
};
