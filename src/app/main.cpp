#include "app/run_app.h"

int main(int argc, char** argv)
{
    return mrv::runApp(argc, argv);
}
