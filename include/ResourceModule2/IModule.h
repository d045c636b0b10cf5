// The module frame shared with the host: the module base, the host kernel and
// the objects reached through it.
//
// Host-facing choices this header fixes:
// - IModuleManager::FindModule returns the IModule face of the module found.
//   The modules "Display" and "VFile" derive from IModule (host/Display.h,
//   host/VFile.h), so the library turns the answer into their interface with
//   a static_cast.
// - An event is a host record that starts with the two signed 32-bit keys
//   (KernelEvent); the library reads nothing beyond them, so a host may append
//   fields of its own.
#pragma once

#include <cstdint>

class IKernel;
class IModuleManager;
class IMessageLog;
class IEventSource;
class IEventListener;

// The seventeen operations every module of the library implements, in slot
// order. A word is a 32-bit value passed through unchanged.
class IModule {
public:
    virtual int Initialize(IKernel* kernel, IModuleManager* owner) = 0;
    virtual int Release() = 0;
    virtual void Destroy() = 0;
    virtual IModuleManager* GetOwner() = 0;
    virtual void SetName(const char* name) = 0;
    virtual const char* GetName() = 0;
    virtual void SetModuleID(int id) = 0;
    virtual int GetModuleID() = 0;
    virtual int GetStatus() = 0;
    virtual int GetVersion() = 0;
    virtual int ForwardToOwner7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    virtual int ForwardToOwner6(int w1, int w2, int w3, int w4, int w5, int w6) = 0;
    virtual int ForwardToRegistry7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    virtual int ForwardToRegistry6(int w1, int w2, int w3, int w4, int w5, int w6) = 0;
    virtual int ForwardToKernel8(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) = 0;
    virtual int ForwardToKernel7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    virtual int OnDispatch(int w1, int w2, int w3, int w4, int w5, int w6) = 0;
};

// The host kernel: the operations the library calls, in interface order.
class IKernel {
public:
    virtual IModuleManager* GetModuleRegistry() = 0;
    virtual int KernelDispatch8(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) = 0;
    virtual int KernelDispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    virtual IMessageLog* GetMessageLog() = 0;
};

// The host's module registry, also the owner handed to the factories.
class IModuleManager {
public:
    virtual IModule* FindModule(const char* name) = 0;
    virtual int UnloadModule(const char* name, int moduleID) = 0;
    virtual int Dispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    virtual int Dispatch6(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6) = 0;
};

// The host's message log. Called from the host thread and the loader thread.
class IMessageLog {
public:
    virtual void Write(const char* tag, const char* format, ...) = 0;
};

// The host record of one event as the library reads it.
struct KernelEvent {
    int32_t nKey1;
    int32_t nKey2;
};

class IEventSource {
public:
    virtual void Subscribe(int key1, int key2, int moduleID, IEventListener* listener) = 0;
    virtual void Unsubscribe(int key1, int key2, int moduleID) = 0;
};

class IEventListener {
public:
    virtual int RegisterEvents(IEventSource* source) = 0;
    virtual int UnregisterEvents(IEventSource* source) = 0;
    virtual int OnEvent(const KernelEvent* event) = 0;
};

class IUpdateAble {
public:
    virtual int Update(int) = 0;
};
