// The menus and windows through the application: what the interface is told, and what the
// window events and menu actions do to the session.
#include "common/Keys.h"
#include "tests/core/AppFixture.h"

using namespace tessura;
using namespace tessura::test;
using nlohmann::json;

namespace {

struct MenusTest : AppFixture {
    void SetUp() override
    {
        addHub("127.0.0.191", 1);
        start();
        app->initMenu();
        spin(30);
    }
};

}  // namespace
