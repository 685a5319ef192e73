#include "StartUnit.h"

int main(int Argc, char** Argv) {
    return RunTwinpane(Argc, Argv);
}
