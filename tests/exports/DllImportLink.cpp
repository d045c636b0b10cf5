// Linked through the import library, as a host links: the names that the
// headers declare, with their calling convention, resolve against the DLL.
#include <cstdio>

#include <ResourceModule2/ResourceModule2.h>

int main()
{
    uint8_t a = 0, r = 0, g = 0, b = 0;
    ReduceHi4444(0x1234, &a, &r, &g, &b);
    const uint32_t composed = ComposeHi8888(0x12, 0x34, 0x56, 0x78);
    if (composed != 0x12345678u || a != 0x10 || r != 0x20 || g != 0x30 || b != 0x40) {
        std::printf("through the import library: %08x, %02x %02x %02x %02x\n", unsigned(composed), a, r, g, b);
        return 1;
    }
    return 0;
}
