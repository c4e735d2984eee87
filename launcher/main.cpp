// tessura-driver-launcher: starts the companion driver application unless it runs, then quits.
#include "launcher/DriverLauncher.h"

int main()
{
    tessura::launcher::applicationWillFinishLaunching(tessura::launcher::systemEnvironment());
    return 0;
}
