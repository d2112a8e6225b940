/* Leaves a marker file when loaded: its constructor runs before anything
   the loader could look up in it. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void leaveMarker(void)
{
    const char *path = getenv("ORVO_MARKER_FILE");
    if (path && *path) {
        FILE *f = fopen(path, "w");
        if (f)
            fclose(f);
    }
}
