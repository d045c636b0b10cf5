// Every interface operation sits in the vtable slot its header documents.
// Prints the byte offset of each, which is what a host built with another
// compiler would have to match.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ResourceModule2.h"

namespace {

struct Slot {
    const char* name;   // Interface::Operation
    const char* header;
    int documented;     // the [slot N] of the header
    long offset;        // byte offset in the vtable, -1 when not virtual
};

// A pointer to a virtual member function in the Itanium C++ ABI, which g++
// and clang use on every target here, mingw-w64 included: 1 + the byte
// offset of the slot, then the this adjustment.
template <class C, class F>
long VtableOffset(F C::*member)
{
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(member) == sizeof(Rep), "member pointers are two words");
    Rep rep;
    std::memcpy(&rep, &member, sizeof rep);
    return (rep.ptr & 1) ? long(rep.ptr - 1) : -1;
}

const Slot kSlots[] = {
#define RM2_SLOT(cls, op, slot, header) {#cls "::" #op, header, slot, VtableOffset(&cls::op)},
#include "Slots.inc"
#undef RM2_SLOT
};

TEST(Vtable, EveryOperationSitsInItsDocumentedSlot)
{
#if !defined(__GNUC__)
    GTEST_SKIP() << "the member-pointer layout read here is that of g++ and clang";
#endif
    std::printf("%-40s %6s %6s  (pointer size %u)\n", "operation", "slot", "offset", unsigned(sizeof(void*)));
    for (const Slot& s : kSlots) {
        std::printf("%-40s %6d %6ld\n", s.name, s.documented, s.offset);
        EXPECT_EQ(long(s.documented) * long(sizeof(void*)), s.offset)
            << s.name << " in " << s.header << " is documented as slot " << s.documented;
    }
}

TEST(Vtable, TableCoversEveryInterfaceOperation)
{
    // The interfaces and their operation counts: a declaration the header
    // reader missed would drop out of the table silently.
    struct Count {
        const char* prefix;
        int operations;
    } const counts[] = {
        {"IModule::", 17},    {"IKernel::", 4},      {"IModuleManager::", 4}, {"IMessageLog::", 1},
        {"IEventSource::", 2}, {"IEventListener::", 3}, {"IUpdateAble::", 1},    {"IImageLib::", 18},
        {"IIDImage::", 30},   {"IImage::", 22},      {"IRecordTable::", 6},   {"IRecordLoader::", 1},
        {"Display::", 10},    {"IVFileStream::", 6},  {"VFile::", 2},
    };
    for (const Count& c : counts) {
        int n = 0;
        for (const Slot& s : kSlots)
            n += std::strncmp(s.name, c.prefix, std::strlen(c.prefix)) == 0;
        EXPECT_EQ(c.operations, n) << c.prefix;
    }
}

} // namespace
