/*
 * Getters and setters for the five fields of one accepted job; each setter stores its argument as
 * given, and each getter returns it without any checks.
 */
#include "PrintJobModel.h"

QString PrintJobModel::GetPDname() const
{
    return m_pDname;
}

void PrintJobModel::SetPDname(const QString& name)
{
    m_pDname = name;
}

QString PrintJobModel::GetPEmail() const
{
    return m_pEmail;
}

void PrintJobModel::SetPEmail(const QString& email)
{
    m_pEmail = email;
}

QString PrintJobModel::GetSpoolFolder() const
{
    return m_spoolFolder;
}

void PrintJobModel::SetSpoolFolder(const QString& folder)
{
    m_spoolFolder = folder;
}

QString PrintJobModel::GetFFilename() const
{
    return m_fFilename;
}

void PrintJobModel::SetFFilename(const QString& name)
{
    m_fFilename = name;
}

int PrintJobModel::GetPageCount() const
{
    // Stays 0 until SetPageCount is called.
    return m_pageCount;
}

void PrintJobModel::SetPageCount(int count)
{
    m_pageCount = count;
}
