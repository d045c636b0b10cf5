// The shared library loaded at run time as a host loads it: unloading it
// while a loader thread that the image library's destructor left behind is
// still inside a host call must not pull the code from under that thread.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "IImageLib.h"
#include "ResourceModule2.h"
#include "StuckVFile.h"
#include "refhost/RefHost.h"

namespace {

// Whether the thread of that ID still runs in this process.
bool ThreadRuns(pid_t tid)
{
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// The whole host in a child process, so that a crash is a result; the
// child's exit code says how far it got.
int RunHost(StuckVFile::Where where)
{
    void* library = dlopen(RM2_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 11;
    auto create = reinterpret_cast<decltype(&CreateGameImageLib)>(dlsym(library, "CreateGameImageLib"));
    if (!create)
        return 12;

    refhost::RefKernel kernel;
    refhost::RefDisplay display;
    StuckVFile vfile(where, std::this_thread::get_id());
    std::atomic<pid_t> loader{0};
    vfile.onHold = [&] { loader = pid_t(syscall(SYS_gettid)); };
    kernel.registry.Register("VFile", &vfile);
    kernel.registry.Register("Display", &display);
    IImageLib* lib = create(&kernel, &kernel.registry, "ImageLib");
    if (!lib)
        return 13;
    ImageLibEventListener(lib)->RegisterEvents(&kernel.events);
    kernel.events.Send(2, 100);
    lib->RequestImage((202u << 16) | 1);
    if (!vfile.WaitHeld(20) || !ThreadRuns(loader))
        return 14;
    kernel.events.Send(2, 4);
    ImageLibEventListener(lib)->UnregisterEvents(&kernel.events);
    lib->Release(); // gives the loader its 2000 ms, then leaves it in its call

    if (dlclose(library) != 0)
        return 15;
    // The host has let go of the library; the loader's call now returns into
    // its code, the loader sees that it was left and ends.
    vfile.Let();
    for (int i = 0; i < 2000 && ThreadRuns(loader); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ThreadRuns(loader))
        return 16;
    return 0;
}

TEST(UnloadTest, UnloadingUnderALoaderLeftInItsCallIsSafe)
{
    const struct {
        const char* what;
        StuckVFile::Where where;
    } cases[] = {
        {"held in VFile::Open", StuckVFile::Where::Open},
        {"held in IVFileStream::Read", StuckVFile::Where::Read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int code = RunHost(c.where);
            std::fflush(nullptr);
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "exit code: where the host stopped";
    }
}

} // namespace
