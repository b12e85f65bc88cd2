// The ketrel program; everything but the entry lives in ketrel_core so tests can link it.
#include "ketrel.h"

int main(int argc, char** argv)
{
    return ketrel_main(argc, argv);
}
