/* A Windows console program for the Wine tests: writes its working folder (as Windows
   sees it) and its arguments to probe.txt there, then ends; with "--wait" first it waits
   until it is stopped; with "--window" it shows a window and, when that window is asked
   to close, writes closed.txt and ends; with "--launch" it starts itself again with the
   arguments after it, as a launcher starts the real game (CreateProcess without flags),
   and waits until that program has ended; with "--open ADDRESS" first it hands the address
   to the desktop (ShellExecute, as a game's "visit our website" does) and goes on with the
   arguments after it. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <shellapi.h>

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_CLOSE) {
        FILE* out = fopen("closed.txt", "w");
        if (out) {
            fputs("closed\n", out);
            fclose(out);
        }
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

/* What it saw, renamed into place so that a reader finds it whole. */
static int write_probe(int argc, char** argv)
{
    char folder[MAX_PATH];
    if (!GetCurrentDirectoryA(MAX_PATH, folder)) return 2;
    FILE* out = fopen("probe.tmp", "w");
    if (!out) return 3;
    fprintf(out, "%s\n", folder);
    for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
    fclose(out);
    if (!MoveFileExA("probe.tmp", "probe.txt", MOVEFILE_REPLACE_EXISTING)) return 4;
    return 0;
}

/* probe.txt is written once the window exists, so a close request cannot come first. */
static int show_window_until_closed(int argc, char** argv)
{
    WNDCLASSA kind = {0};
    kind.lpfnWndProc = window_proc;
    kind.hInstance = GetModuleHandleA(NULL);
    kind.lpszClassName = "QuellmoorProbe";
    if (!RegisterClassA(&kind)) return 5;
    HWND window = CreateWindowA("QuellmoorProbe", "Probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL,
                                kind.hInstance, NULL);
    if (!window) return 6;
    /* Shown, as a game's window is: a window manager takes it into a frame of its own. */
    ShowWindow(window, SW_SHOWNORMAL);
    int written = write_probe(argc, argv);
    if (written) return written;
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

/* Starts this program again with the arguments after "--launch" (none holds a blank). */
static int launch_self(int argc, char** argv)
{
    char self[MAX_PATH];
    if (!GetModuleFileNameA(NULL, self, MAX_PATH)) return 7;
    char line[4 * MAX_PATH];
    snprintf(line, sizeof line, "\"%s\"", self);
    for (int i = 2; i < argc; ++i) {
        strncat(line, " ", sizeof line - strlen(line) - 1);
        strncat(line, argv[i], sizeof line - strlen(line) - 1);
    }
    STARTUPINFOA start = {sizeof start};
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &start, &child)) return 8;
    WaitForSingleObject(child.hProcess, INFINITE);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 2 && strcmp(argv[1], "--open") == 0) {
        if ((INT_PTR)ShellExecuteA(NULL, "open", argv[2], NULL, NULL, SW_SHOWNORMAL) <= 32) return 9;
        argc -= 2;
        argv += 2;
    }
    if (argc > 1 && strcmp(argv[1], "--launch") == 0) return launch_self(argc, argv);
    if (argc > 1 && strcmp(argv[1], "--window") == 0) return show_window_until_closed(argc, argv);
    int written = write_probe(argc, argv);
    if (written) return written;
    if (argc > 1 && strcmp(argv[1], "--wait") == 0) Sleep(INFINITE);
    return 0;
}
