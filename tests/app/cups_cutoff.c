/* Preloaded into the printer host of the print road's fault scenarios, to end the program at
 * a step of handing a job to its print queue that lasts too short for the test to hit from
 * outside. While the file named by TAVRIN_CUPS_CUTOFF holds the name of a step, the program
 * is killed (SIGKILL, nothing of it runs on) when it reaches that step; the file is removed
 * first, so it happens once:
 *   before-document  the queue created the job, its document has not been sent
 *   after-document   the queue accepted the document, the program has not heard so yet
 * Without the file the calls pass straight to libcups. */
#define _GNU_SOURCE
#include <cups/cups.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void cut_off_at(const char* step)
{
    const char* path = getenv("TAVRIN_CUPS_CUTOFF");
    if (path == NULL || *path == '\0') {
        return;
    }
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return;
    }
    char armed[64];
    const size_t length = fread(armed, 1, sizeof(armed) - 1, file);
    fclose(file);
    armed[length] = '\0';
    armed[strcspn(armed, "\r\n")] = '\0';
    if (strcmp(armed, step) == 0 && unlink(path) == 0) {
        kill(getpid(), SIGKILL);
    }
}

static void* next_symbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) {
        fprintf(stderr, "cups_cutoff: no %s after the preloaded library\n", name);
        abort();
    }
    return symbol;
}

http_status_t cupsStartDestDocument(http_t* http,
    cups_dest_t* dest,
    cups_dinfo_t* info,
    int job_id,
    const char* docname,
    const char* format,
    int num_options,
    cups_option_t* options,
    int last_document)
{
    typedef http_status_t (*start_fn)(
        http_t*, cups_dest_t*, cups_dinfo_t*, int, const char*, const char*, int, cups_option_t*, int);
    cut_off_at("before-document");
    const start_fn next = (start_fn)next_symbol("cupsStartDestDocument");
    return next(http, dest, info, job_id, docname, format, num_options, options, last_document);
}

ipp_status_t cupsFinishDestDocument(http_t* http, cups_dest_t* dest, cups_dinfo_t* info)
{
    typedef ipp_status_t (*finish_fn)(http_t*, cups_dest_t*, cups_dinfo_t*);
    const finish_fn next = (finish_fn)next_symbol("cupsFinishDestDocument");
    const ipp_status_t status = next(http, dest, info);
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        cut_off_at("after-document");
    }
    return status;
}
