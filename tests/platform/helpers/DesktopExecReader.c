/* Reads the Exec key of a desktop entry file the way a GLib-based session starts it: the
   value as a key-file string, then the field codes ("%%" is the only one our entries may
   hold), then the shell-style quoting. Prints each resulting argument followed by a NUL
   byte; on any refusal prints the reason to stderr and ends with status 1.

     desktop_exec_reader FILE */
#include <stdio.h>
#include <string.h>

#include <glib.h>

static int fail(const char* what, const char* reason)
{
    fprintf(stderr, "%s: %s\n", what, reason);
    return 1;
}

int main(int argc, char* argv[])
{
    if (argc != 2) {
        return fail("usage", "desktop_exec_reader FILE");
    }
    GError* error = NULL;
    GKeyFile* file = g_key_file_new();
    if (!g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, &error)) {
        return fail("key file", error->message);
    }
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &error);
    /* GLib may hand back a value and still report a bad escape sequence in it. */
    if (exec == NULL || error != NULL) {
        return fail("Exec string", error != NULL ? error->message : "missing");
    }

    /* Field codes come out before the quoting is read; any code other than "%%" would be
       replaced by the launcher, so it is a fault here. */
    GString* expanded = g_string_new(NULL);
    for (const char* p = exec; *p != '\0'; ++p) {
        if (*p != '%') {
            g_string_append_c(expanded, *p);
        } else if (p[1] == '%') {
            g_string_append_c(expanded, '%');
            ++p;
        } else {
            return fail("Exec field code", exec);
        }
    }

    gint count = 0;
    gchar** arguments = NULL;
    if (!g_shell_parse_argv(expanded->str, &count, &arguments, &error)) {
        return fail("Exec quoting", error->message);
    }
    for (gint i = 0; i < count; ++i) {
        fwrite(arguments[i], 1, strlen(arguments[i]) + 1, stdout);
    }
    g_strfreev(arguments);
    g_string_free(expanded, TRUE);
    g_free(exec);
    g_key_file_free(file);
    return 0;
}
