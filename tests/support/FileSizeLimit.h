#pragma once

#include <sys/resource.h>

#include <csignal>

// Holds the process's file-size limit (RLIMIT_FSIZE) at maxBytes for as long as the object
// lives: a write past it fails as on a full disk, whoever runs the test (a read-only folder
// would not stop root). SIGXFSZ is ignored meanwhile, so the write returns its error.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t maxBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = maxBytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_saved = {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};
