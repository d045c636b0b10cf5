/**
 * @file
 * The module frame shared with the host: the module base, the host kernel and
 * the objects reached through it.
 *
 * Host-facing choices this header fixes:
 * - IModuleManager::FindModule returns the IModule face of the module found.
 *   The modules "Display" and "VFile" derive from IModule (Display.h,
 *   VFile.h), so the library turns the answer into their interface with
 *   a static_cast.
 * - An event is a host record that starts with the two signed 32-bit keys
 *   (KernelEvent); the library reads nothing beyond them, so a host may append
 *   fields of its own.
 */
#pragma once

#include <cstdint>

class IKernel;
class IModuleManager;
class IMessageLog;
class IEventSource;
class IEventListener;

/// The seventeen operations every module implements, the library's and the
/// host's Display and VFile alike, in slot order. A word is a 32-bit value
/// passed through unchanged. The library's modules are called on the host
/// thread only; of a host module the library calls only what its own
/// interface adds.
class IModule {
public:
    /// [slot 0] Stores kernel and owner, sets the module ID to -1; 0, or negative to refuse.
    virtual int Initialize(IKernel* kernel, IModuleManager* owner) = 0;
    /// [slot 1] Ends the module: owner->UnloadModule(name, ID) when it has both, else Destroy().
    /// Once a module has an owner and an ID, only the owner can end it: a registry that does not
    /// know it (a negative answer, logged once under "ResourceModule") destroys nothing, and the
    /// module lives on (the image library's loader thread too). Register the module under its name
    /// and ID, or never give it an ID.
    virtual int Release() = 0;
    /// [slot 2] Destroys the object and frees its memory; the pointer is dead afterwards.
    virtual void Destroy() = 0;
    /// [slot 3] The owner given to Initialize, or null.
    virtual IModuleManager* GetOwner() = 0;
    /// [slot 4] Copies the text (may be null) into the module name.
    virtual void SetName(const char* name) = 0;
    /// [slot 5] The module name; owned by the module, valid until the next SetName.
    virtual const char* GetName() = 0;
    /// [slot 6] Stores the ID the host registered the module under. Register the module with the
    /// owner first: from now on Release goes through owner->UnloadModule.
    virtual void SetModuleID(int id) = 0;
    /// [slot 7] The module ID, -1 until SetModuleID.
    virtual int GetModuleID() = 0;
    /// [slot 8] 1.
    virtual int GetStatus() = 0;
    /// [slot 9] 0x100.
    virtual int GetVersion() = 0;
    /// [slot 10] owner->Dispatch7(module ID, the words); -1 without an owner.
    virtual int ForwardToOwner7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    /// [slot 11] owner->Dispatch6(module ID, the words); -1 without an owner.
    virtual int ForwardToOwner6(int w1, int w2, int w3, int w4, int w5, int w6) = 0;
    /// [slot 12] registry->Dispatch7(module ID, the words); -1 without a kernel or registry.
    virtual int ForwardToRegistry7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    /// [slot 13] registry->Dispatch6(module ID, the words); -1 without a kernel or registry.
    virtual int ForwardToRegistry6(int w1, int w2, int w3, int w4, int w5, int w6) = 0;
    /// [slot 14] kernel->KernelDispatch8(module ID, the words); -1 without a kernel.
    virtual int ForwardToKernel8(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) = 0;
    /// [slot 15] kernel->KernelDispatch7(module ID, the words); -1 without a kernel.
    virtual int ForwardToKernel7(int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    /// [slot 16] 0.
    virtual int OnDispatch(int w1, int w2, int w3, int w4, int w5, int w6) = 0;
};

/// The host kernel, implemented by the host: the operations the library
/// calls, in interface order. Must outlive every module created with it.
class IKernel {
public:
    /// [slot 0] The module registry, or null (the library then skips what needed it). Host thread.
    virtual IModuleManager* GetModuleRegistry() = 0;
    /// [slot 1] Reached only through ForwardToKernel8; the result goes back unchanged.
    virtual int KernelDispatch8(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) = 0;
    /// [slot 2] Reached only through ForwardToKernel7; the result goes back unchanged.
    virtual int KernelDispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    /// [slot 3] The message log, or null (messages are then dropped). Host and loader thread.
    virtual IMessageLog* GetMessageLog() = 0;
};

/// The host's module registry, also the owner handed to the factories.
/// Implemented by the host; host thread only.
class IModuleManager {
public:
    /// [slot 0] The IModule face of the module registered as name ("Display", "VFile"), or null.
    virtual IModule* FindModule(const char* name) = 0;
    /// [slot 1] Unregisters the module and destroys it through its Destroy (from IModule::Release).
    virtual int UnloadModule(const char* name, int moduleID) = 0;
    /// [slot 2] Reached only through the Forward*7 operations; the result goes back unchanged.
    virtual int Dispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7) = 0;
    /// [slot 3] Reached only through the Forward*6 operations; the result goes back unchanged.
    virtual int Dispatch6(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6) = 0;
};

/// The host's message log, implemented by the host.
class IMessageLog {
public:
    /// [slot 0] One printf-style message under a tag ("ImageLib", "ResourceModule"), GBK text.
    /// Called from the host thread and the loader thread at overlapping times.
    virtual void Write(const char* tag, const char* format, ...) = 0;
};

/// The host record of one event as the library reads it.
struct KernelEvent {
    int32_t nKey1;
    int32_t nKey2;
};

/// The host's event source, implemented by the host; host thread only.
class IEventSource {
public:
    /// [slot 0] Deliver later events (key1, key2) to listener->OnEvent; 0 in a key matches any.
    virtual void Subscribe(int key1, int key2, int moduleID, IEventListener* listener) = 0;
    /// [slot 1] Stop delivering (key1, key2) to the module.
    virtual void Unsubscribe(int key1, int key2, int moduleID) = 0;
};

/// A module's event face (the image library's: ImageLibEventListener). Host thread only.
class IEventListener {
public:
    /// [slot 0] Subscribes every event the module handles with source->Subscribe; 0.
    virtual int RegisterEvents(IEventSource* source) = 0;
    /// [slot 1] Unsubscribes them again; 0.
    virtual int UnregisterEvents(IEventSource* source) = 0;
    /// [slot 2] Handles one event; the record stays the caller's. The result of the handler, 0 mostly.
    virtual int OnEvent(const KernelEvent* event) = 0;
};

/// A module's periodic face (the image library's: ImageLibUpdateAble).
class IUpdateAble {
public:
    /// [slot 0] Periodic work; the argument is ignored; 0. Host thread, as often as the host likes.
    virtual int Update(int) = 0;
};
