#include "buffer.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    // The window keeps the engine's blocks from run to run.
    plane_blocks_keep_between_runs();
    return run_desktop(argc, argv);
}
