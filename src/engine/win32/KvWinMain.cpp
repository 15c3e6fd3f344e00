// The runtime's entry point.

#include "engine/KvApp.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    return KvApp::Main(TheApp());
}
