/* A DLL whose process-detach code announces itself on standard output: it
 * shows whether a process's end ran the detach code of the DLLs it had
 * loaded (the way GLib's, GStreamer's and OpenSSL's would run). */
#include <windows.h>

__declspec(dllexport) int tirn_detach_marker_loaded(void) {
  return 1;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  /* reserved is non-null when the whole process ends, rather than when the
     DLL is unloaded on its own. */
  if (reason == DLL_PROCESS_DETACH && reserved != NULL) {
    static const char kLine[] = "detach\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kLine, sizeof kLine - 1, &written, NULL);
  }
  return TRUE;
}
