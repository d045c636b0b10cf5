// The IModule implementation that every module of the library shares, and the
// library log function.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "IModule.h"
#include "platform/NoThrow.h"

// Writes one message to the kernel's message log; nothing when the kernel, its
// log, the tag or the format is missing.
void WriteKernelLogV(IKernel* kernel, const char* tag, const char* format, va_list args);
#if defined(__GNUC__)
void WriteKernelLog(IKernel* kernel, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
#endif
void WriteKernelLog(IKernel* kernel, const char* tag, const char* format, ...);

// The four identity fields and the seventeen IModule operations on top of an
// interface Base that derives from IModule. A module class derives from
// TModule<ItsInterface> and supplies its own Destroy.
template <class Base>
class TModule : public Base {
public:
    int Initialize(IKernel* kernel, IModuleManager* owner) override
    {
        m_pKernel = kernel;
        m_pOwner = owner;
        m_nModuleID = -1;
        return 0;
    }

    int Release() override
    {
        IModuleManager* owner = this->GetOwner();
        if (owner && this->GetModuleID() != -1) {
            // A registry that does not know the module answers a negative
            // result and destroys nothing: one log line says so. What the
            // line needs is copied first, as the host may have destroyed
            // the module whatever it answers.
            IKernel* kernel = m_pKernel;
            const int id = this->GetModuleID();
            char name[128];
            std::snprintf(name, sizeof name, "%s", this->GetName());
            const int result = owner->UnloadModule(this->GetName(), id);
            if (result < 0)
                WriteKernelLog(kernel, "ResourceModule",
                               "Release: UnloadModule(\"%s\", %d) answered %d, a failure: a registry that does not "
                               "know the module leaves it alive (register it under that name and ID, or leave its "
                               "ID at -1 so that Release destroys it)",
                               name, id, result);
            return result;
        }
        this->Destroy();
        return 0;
    }

    IModuleManager* GetOwner() override { return m_pOwner; }
    // Without memory for the new name the old one stays.
    void SetName(const char* name) override
    {
        platform::NoThrow([&] { m_strName = name ? name : ""; });
    }
    const char* GetName() override { return m_strName.c_str(); }
    void SetModuleID(int id) override { m_nModuleID = id; }
    int GetModuleID() override { return m_nModuleID; }
    int GetStatus() override { return 1; }
    int GetVersion() override { return 0x100; }

    int ForwardToOwner7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        IModuleManager* owner = this->GetOwner();
        if (!owner)
            return -1;
        return owner->Dispatch7(this->GetModuleID(), w1, w2, w3, w4, w5, w6, w7);
    }

    int ForwardToOwner6(int w1, int w2, int w3, int w4, int w5, int w6) override
    {
        IModuleManager* owner = this->GetOwner();
        if (!owner)
            return -1;
        return owner->Dispatch6(this->GetModuleID(), w1, w2, w3, w4, w5, w6);
    }

    int ForwardToRegistry7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        if (!m_pKernel || !m_pKernel->GetModuleRegistry())
            return -1;
        return m_pKernel->GetModuleRegistry()->Dispatch7(this->GetModuleID(), w1, w2, w3, w4, w5, w6, w7);
    }

    int ForwardToRegistry6(int w1, int w2, int w3, int w4, int w5, int w6) override
    {
        if (!m_pKernel || !m_pKernel->GetModuleRegistry())
            return -1;
        return m_pKernel->GetModuleRegistry()->Dispatch6(this->GetModuleID(), w1, w2, w3, w4, w5, w6);
    }

    int ForwardToKernel8(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) override
    {
        if (!m_pKernel)
            return -1;
        return m_pKernel->KernelDispatch8(this->GetModuleID(), w1, w2, w3, w4, w5, w6, w7, w8);
    }

    int ForwardToKernel7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        if (!m_pKernel)
            return -1;
        return m_pKernel->KernelDispatch7(this->GetModuleID(), w1, w2, w3, w4, w5, w6, w7);
    }

    int OnDispatch(int, int, int, int, int, int) override { return 0; }

    // Not an interface operation: the library log reaches the host through it.
    IKernel* GetKernel() const { return m_pKernel; }

protected:
    int m_nModuleID = -1;
    std::string m_strName;
    IModuleManager* m_pOwner = nullptr;
    IKernel* m_pKernel = nullptr;
};

// The library log function. Callers pass the image library's singleton
// pointer; the message goes to the message log of that module's kernel.
template <class Lib>
void WriteLibLog(Lib* lib, const char* tag, const char* format, ...)
{
    if (!lib || !tag || !format)
        return;
    va_list args;
    va_start(args, format);
    WriteKernelLogV(lib->GetKernel(), tag, format, args);
    va_end(args);
}

// The library log of the code below the image library, which does not know
// its class: the image library names, when it is made, where its kernel is
// found, and WriteImageLibLog writes to that kernel's message log (nothing
// while no source is named or it gives no kernel).
using ImageLibKernelSource = IKernel* (*)();
void SetImageLibKernelSource(ImageLibKernelSource source);
#if defined(__GNUC__)
void WriteImageLibLog(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
void WriteImageLibLog(const char* tag, const char* format, ...);
