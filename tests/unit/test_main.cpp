#include <glib.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A GLib warning or critical in a test is a failure.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
