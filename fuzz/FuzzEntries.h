// The entries of the fuzz targets: each feeds one input to one of the
// library's readers the way the library itself reads such a file, checks
// what came back, destroys everything and checks that nothing is left
// behind. The libFuzzer mains and the replay tests call the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace refhost {
class RefDisplay;
class RefVFile;
} // namespace refhost

namespace fuzzentry {

// The reference host the entries run against, made on first use: one
// Display, a VFile that takes names as they are (absolute paths into the
// scratch folder) and a VFile rooted at the scratch folder for the ID-image
// names, which are relative.
struct FuzzHost {
    refhost::RefDisplay* display;
    refhost::RefVFile* vfile;     // root "": the library-wide VFile
    refhost::RefVFile* treeVFile; // root = dir
    std::string dir;              // private scratch folder of this process
};
FuzzHost& Host();
// Makes the host's Display and VFile the library-wide ones.
void InstallHost();

// What an entry does when a check fails. The default prints the text and
// aborts, which is what a fuzzer reports; tests collect the texts instead.
using FailHandler = void (*)(const std::string& what);
void SetFailHandler(FailHandler handler);
void Fail(const std::string& what);

using Entry = int (*)(const uint8_t* data, size_t size);
struct Target {
    const char* name; // fuzz_<name>, fuzz/corpus/<name>, fuzz/regress/<name>
    Entry run;
};
const std::vector<Target>& Targets();
const Target* FindTarget(const std::string& name);

// A frame-file input may carry an "ext" file after this marker (the last one
// counts).
extern const char kExtMarker[];

} // namespace fuzzentry
