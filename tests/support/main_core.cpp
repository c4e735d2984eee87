/*
 * Runs the linked Google tests under a QCoreApplication, with termination signals reported from
 * before it exists.
 */
#include "tests/support/TerminationReport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    tessura::test::reportTerminationSignals();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
