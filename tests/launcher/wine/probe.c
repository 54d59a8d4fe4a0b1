/* A Windows console program for the Wine tests: writes its working folder (as Windows
   sees it) and its arguments to probe.txt there, then ends, or with "--wait" first
   waits until it is stopped. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv)
{
    char folder[MAX_PATH];
    if (!GetCurrentDirectoryA(MAX_PATH, folder)) return 2;
    FILE* out = fopen("probe.tmp", "w");
    if (!out) return 3;
    fprintf(out, "%s\n", folder);
    for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
    fclose(out);
    if (!MoveFileExA("probe.tmp", "probe.txt", MOVEFILE_REPLACE_EXISTING)) return 4;
    if (argc > 1 && strcmp(argv[1], "--wait") == 0) Sleep(INFINITE);
    return 0;
}
