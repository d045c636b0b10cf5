// The DLL as a host loads it: the entry point creates the library's static
// objects at every load and destroys them at every unload, every export is
// found by its plain name, and a loader thread left running keeps the code.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <thread>

#include "IImageLib.h"
#include "ResourceModule2.h"
#include "StuckVFile.h"
#include "refhost/RefHost.h"

namespace {

const char kDll[] = "ResourceModule2.dll";
// An export by name as the function type of its declaration (through a
// function type without arguments, the cast that GCC accepts quietly).
template <typename Function>
Function Export(HMODULE dll, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(dll, name)));
}

const char* const kExportNames[] = {
#include "ExportNames.inc"
};

// A fresh working directory for the client-log check at load.
class DllLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH + 1];
        ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
        ASSERT_NE(::GetCurrentDirectoryA(sizeof m_old, m_old), 0u);
        m_dir = std::string(temp) + "rm2-dll-" + std::to_string(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryA(m_dir.c_str(), nullptr));
        ASSERT_TRUE(::SetCurrentDirectoryA(m_dir.c_str()));
    }
    void TearDown() override
    {
        ::SetCurrentDirectoryA(m_old);
        ::DeleteFileA((m_dir + "\\client.log").c_str());
        ::RemoveDirectoryA(m_dir.c_str());
    }

    static void WriteLog(long size)
    {
        std::ofstream out("client.log", std::ios::binary);
        out << std::string(size_t(size), 'x');
    }
    static bool LogExists() { return ::GetFileAttributesA("client.log") != INVALID_FILE_ATTRIBUTES; }

    char m_old[MAX_PATH + 1] = {};
    std::string m_dir;
};

// Creating the client-log state at load deletes a log above 1 MiB: seeing
// that happen at every load proves that the entry point ran, and that the
// unload before it left nothing that stops the next load.
TEST_F(DllLoadTest, EveryLoadCreatesTheStaticsAndEveryUnloadEndsCleanly)
{
    ASSERT_EQ(::GetModuleHandleA(kDll), nullptr) << "the test program must not link the DLL";
    struct Case {
        const char* what;
        long size;
        bool kept;
    } cases[] = {
        {"log above 1 MiB", 1048577, false},
        {"log of exactly 1 MiB", 1048576, true},
        {"log above 1 MiB, loaded again", 1048577, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLog(c.size);
        HMODULE dll = ::LoadLibraryA(kDll);
        ASSERT_NE(dll, nullptr) << "LoadLibrary failed: " << ::GetLastError();
        EXPECT_EQ(LogExists(), c.kept);

        EXPECT_TRUE(::FreeLibrary(dll));
        EXPECT_EQ(::GetModuleHandleA(kDll), nullptr);
    }
}

TEST_F(DllLoadTest, ExportsAreFoundByTheirPlainNames)
{
    HMODULE dll = ::LoadLibraryA(kDll);
    ASSERT_NE(dll, nullptr);
    for (const char* name : kExportNames) {
        EXPECT_NE(::GetProcAddress(dll, name), nullptr) << name;
        EXPECT_EQ(::GetProcAddress(dll, ("_" + std::string(name)).c_str()), nullptr) << name;
    }
    ::FreeLibrary(dll);
}

// The image library's destructor lets a loader that does not end in time
// run on. When the host then unloads the DLL, the loader's code must stay
// mapped until it ends, and the DLL goes with the loader's end.
TEST_F(DllLoadTest, UnloadWhileTheLoaderIsStuckWaitsForTheLoadersEnd)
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
        HMODULE dll = ::LoadLibraryA(kDll);
        ASSERT_NE(dll, nullptr);
        auto create = Export<decltype(&CreateGameImageLib)>(dll, "CreateGameImageLib");
        ASSERT_NE(create, nullptr);

        refhost::RefKernel kernel;
        refhost::RefDisplay display;
        StuckVFile vfile(c.where, std::this_thread::get_id());
        kernel.registry.Register("VFile", &vfile);
        kernel.registry.Register("Display", &display);

        IImageLib* lib = create(&kernel, &kernel.registry, "ImageLib");
        ASSERT_NE(lib, nullptr);
        ImageLibEventListener(lib)->RegisterEvents(&kernel.events);
        kernel.events.Send(2, 100);
        EXPECT_EQ(lib->RequestImage((202u << 16) | 1), 0);
        ASSERT_TRUE(vfile.WaitHeld(5));
        KernelEvent release{2, 4};
        ImageLibEventListener(lib)->OnEvent(&release);
        lib->Destroy(); // gives the loader its time, then lets it run on

        EXPECT_TRUE(::FreeLibrary(dll));
        EXPECT_NE(::GetModuleHandleA(kDll), nullptr) << "unmapped under a running loader";
        vfile.Let();
        // The loader's end drops the last reference; the unload runs on its
        // thread, so the host can only look until it has happened.
        bool unloaded = false;
        for (int i = 0; i < 500 && !unloaded; ++i) {
            unloaded = ::GetModuleHandleA(kDll) == nullptr;
            if (!unloaded)
                ::Sleep(10);
        }
        EXPECT_TRUE(unloaded);

        kernel.registry.Unregister("VFile");
        kernel.registry.Unregister("Display");
    }
}

} // namespace
