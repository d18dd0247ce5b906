#include "buffer.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    // The window keeps the engine's blocks from run to run: their huge pages are cleared once.
    plane_blocks_use_huge_pages();
    return run_desktop(argc, argv);
}
