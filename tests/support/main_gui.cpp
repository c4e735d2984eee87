/*
 * Runs the linked Google tests under a QApplication, which widgets need before they are created.
 */
#include "tests/support/TerminationReport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    tessura::test::reportTerminationSignals();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
