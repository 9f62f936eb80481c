/* Stands in for the program inside a test AppImage: needs WebKitGTK 4.1
 * from the dynamic loader as the program does, says that it started and
 * names its arguments. */
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
    printf("program started (WebKitGTK %u.%u)", webkit_get_major_version(), webkit_get_minor_version());
    for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
    putchar('\n');
    return 0;
}
