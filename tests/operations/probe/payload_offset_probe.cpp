// Stands in for the installer program in the packager's tests: it carries the
// payload offset field and prints the offset it reads from it.

#include <cstdio>

#include "operations/payload/payload_offset.h"

int main() {
    std::printf("%d\n", ReadPayloadOffset());
    return 0;
}
