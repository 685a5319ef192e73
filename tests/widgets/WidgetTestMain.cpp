/*
 * Runs the registered tests under one QApplication, whose platform must be chosen before it is
 * constructed.
 */
#include <QApplication>
#include <gtest/gtest.h>

int main(int Argc, char** Argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(Argc, Argv);
    ::testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}
