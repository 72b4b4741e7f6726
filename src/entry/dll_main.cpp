// The Windows attach/detach entry point. The runtime's start-up calls it after
// its own; the library keeps no state, so every notification just succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
