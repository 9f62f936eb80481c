/* The temporary folder and the name of the AppImage runtime's run folders:
 * one rule for the runtime (C) and the program (C++), so that the program
 * recognises the runtime's folders wherever the runtime made them.
 * Header-only; reads the environment, so call it before other threads may
 * change it. */
#ifndef QUARNEL_BASE_TEMP_FOLDER_H
#define QUARNEL_BASE_TEMP_FOLDER_H

#include <stdlib.h>

/* A run folder is "<temporary folder>/" QUARNEL_RUN_FOLDER_PREFIX "<name>XXXXXX". */
#define QUARNEL_RUN_FOLDER_PREFIX ".mount_"

/* The first of TMPDIR, TMP, TEMP and TEMPDIR that is set and not empty,
 * else "/tmp". The value is returned as it stands (it may be relative, hold
 * "//" or name a symbolic link): compare canonical paths. */
static inline const char *quarnel_temp_folder(void) {
    static const char *const names[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const char *value = getenv(names[i]);
        if (value != NULL && value[0] != '\0') return value;
    }
    return "/tmp";
}

#endif
