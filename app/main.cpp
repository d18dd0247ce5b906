#include "startup.h"

int main(int argc, char* argv[])
{
    return run_desktop(argc, argv);
}
