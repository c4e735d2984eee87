// The test sound server ends with the test program that started it, and nothing else is signalled.
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using tessura::test::ChildProcess;
using tessura::test::ScopedEnv;

namespace {

void writeProgram(const std::string& path, const std::string& text)
{
    std::ofstream(path) << "#!/bin/sh\n" << text;
    ::chmod(path.c_str(), 0755);
}

}  // namespace

// Stand-ins for the daemons note when they end, a while after they are asked to; the program that
// started them must have waited for that before it ends. Were the daemons left to their
// parent-death signal, the program would be gone first (and whatever it took for their numbers
// would have been signalled instead).
TEST(PipeWireDaemons, EndBeforeTheProgramThatStartedThem)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    const std::string ending = "trap 'sleep 0.3; echo \"$(basename \"$0\") ended\" >> \"$STANDIN_LOG\"; exit 0' TERM\n";
    writeProgram(dir + "/pipewire", ending + "touch \"$PIPEWIRE_RUNTIME_DIR/pipewire-0\"\nwhile :; do sleep 0.05; done\n");
    writeProgram(dir + "/wireplumber", ending + "while :; do sleep 0.05; done\n");
    writeProgram(dir + "/pw-cli", "echo '\"default\"'\n");
    const std::string log = dir + "/ended";
    ScopedEnv path("PATH", dir + ":" + std::getenv("PATH"));
    ScopedEnv standinLog("STANDIN_LOG", log);
    ScopedEnv tmp("TMPDIR", dir);

    ChildProcess probe;
    ASSERT_TRUE(probe.start(tessura::test::binaryDir() + "/tests/support/pipewire_daemons_probe", {})) << probe.error();
    ASSERT_TRUE(probe.waitForExit(30000));
    EXPECT_EQ(probe.exitCode(), 0) << probe.takeOutput() << probe.errorOutput();

    std::ifstream in(log);
    const std::string ended((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ended, "wireplumber ended\npipewire ended\n") << "the daemons must end, newest first, before the program does";
}
