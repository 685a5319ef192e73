#include "StartUnit.h"

#include "platform/ChooseDesktop.h"

int main(int Argc, char** Argv) {
    return RunTwinpane(Argc, Argv, Platform::ChooseDesktopLayer());
}
