/**
 * @file
 * The image library module: images by image ID.
 *
 * The object that CreateGameImageLib returns derives from IImageLib,
 * IUpdateAble and IEventListener, in that order, through CGameImageLibFaces
 * below. A host reaches the other two faces with ImageLibUpdateAble and
 * ImageLibEventListener (static casts, no RTTI needed). The host subscribes
 * the listener with RegisterEvents, sends the start event (2, 100) before any
 * request, and calls Update periodically from its own thread.
 *
 * Events the library listens to (IEventListener::OnEvent): (2, 100) starts
 * it (loader thread, VFile and Display looked up, static GIF cache);
 * (2, 4) frees the static GIF record; (4700, 2) does nothing.
 *
 * The end. Release waits up to 2000 ms for the loader thread; from the start
 * of that wait the loader takes nothing new from the host (no open, read,
 * surface or log line) and only gives back what it holds. When Release
 * returns, a loader the wait gave up on may still be inside the one host
 * call it was making then; it makes no other call to Display, VFile, their
 * streams or the message log, and leaves what that call returns to the host
 * (a stream is not closed, a surface not destroyed). Once that call has
 * returned, the host may free its modules.
 */
#pragma once

#include "IIDImage.h"
#include "IModule.h"
#include "RM2Api.h"
#include "Surface.h"

class VFile;

/// The image library module (CreateGameImageLib): images by 32-bit image ID,
/// cached with reference counts, loaded on its loader thread. Every operation
/// is called on the host thread; the library's own loader thread calls only
/// the host's Display, VFile and message log.
class IImageLib : public IModule {
public:
    /// [slot 17] Queued request, never blocks: the new reference count when cached (give it back
    /// with ReleaseImage), 0 while queued or failed. A 0 took no reference: ask again (each frame)
    /// until the answer is not 0, then hold that one reference. The count includes the cache's own
    /// hold of 1, so the first answer is 2.
    virtual int RequestImage(unsigned id) = 0;
    /// [slot 18] Loads ahead of the queue and blocks until it is done: the new count, 0 on failure.
    /// May be called from several host threads at once: one immediate load is served at a time, and
    /// each caller waits for its own ID and gets its own reference.
    virtual int LoadImageImmediate(unsigned id) = 0;
    /// [slot 19] The reference count of a cached image; 0 when not cached or failed.
    virtual int GetImageRef(unsigned id) = 0;
    /// [slot 20] Gives one reference back, or withdraws a queued request; the new count. Give back
    /// only what a nonzero answer gave: one release too many takes the cache's own hold, silently (the
    /// count goes to 0; the next request loads the image again; the housekeeping pass raises the
    /// library's assertion "pimage->m_dwRef == 1", silent by default, and frees it).
    virtual int ReleaseImage(unsigned id) = 0;
    /// [slot 21] Directions of a cached image; 0 (and an assertion) when not cached.
    virtual int GetImageDirCount(unsigned id) = 0;
    /// [slot 22] Frames of a cached image; 0 (and an assertion) when not cached.
    virtual int GetImageFrameCount(unsigned id) = 0;
    /// [slot 23] Frames per direction of a cached image; 0 (and an assertion) when not cached.
    virtual int GetImageFramesPerDir(unsigned id, int dir) = 0;
    /// [slot 24] The info block of a cached image, or null; the library owns it.
    virtual IDImageInfo* GetImageInfo(unsigned id) = 0;
    /// [slot 25] Frame record (its surfaces included) of a cached image, or null; the library owns it.
    virtual IDFrameInfo* GetImageFrame(unsigned id, int dir, int frame) = 0;
    /// [slot 26] Direction record of a cached image, or null; the library owns it.
    virtual IDDirInfo* GetImageDirInfo(unsigned id, int dir) = 0;
    /// [slot 27] Whether the image's file exists through VFile, remembered per ID.
    virtual bool IsImageExist(unsigned id) = 0;
    /// [slot 28] The housekeeping pass (at most every 2000 ms): frees images idle for 10 s.
    virtual void CollectGarbage() = 0;
    /// [slot 29] Destroys the surface (DestroyImage) and nulls the pointer; nothing when already null.
    virtual void ReleaseSurface(TImage** surface) = 0;
    /// [slot 30] true for 0 to 200 and 1001 to 2200.
    virtual bool IsInRanges(int n) = 0;
    /// [slot 31] Replaces the VFile the library reads files through; it must outlive the library.
    virtual void SetVFile(VFile* vfile) = 0;
    /// [slot 32] Does nothing.
    virtual void Reserved(int) = 0;
    /// [slot 33] The image word of a cached image; 0 when not cached.
    virtual int GetImageWord(unsigned id) = 0;
    /// [slot 34] Appends the state of the caches to "Dump\ImageLib.log" (the folder must exist).
    virtual void DumpImages() = 0;
};

/// The faces of the image library object, in their order: IImageLib (with
/// IModule) at the start of the object, then IUpdateAble, then IEventListener.
class CGameImageLibFaces : public IImageLib, public IUpdateAble, public IEventListener {
};

/// The periodic face of an image library from CreateGameImageLib; null for null.
inline IUpdateAble* ImageLibUpdateAble(IImageLib* lib)
{
    return lib ? static_cast<IUpdateAble*>(static_cast<CGameImageLibFaces*>(lib)) : nullptr;
}

/// The event face of an image library from CreateGameImageLib; null for null.
inline IEventListener* ImageLibEventListener(IImageLib* lib)
{
    return lib ? static_cast<IEventListener*>(static_cast<CGameImageLibFaces*>(lib)) : nullptr;
}

// The image library's factory: builds, initialises and names the module;
// null on failure. The host assigns its ID with SetModuleID and ends it with
// Release. An ID without the module registered under it in the owner leaves
// Release nothing to do: UnloadModule fails and the library lives on.
/// kernel and owner must outlive the module. Also looks up "VFile".
RM2_API IImageLib* RM2_CALL CreateGameImageLib(IKernel* kernel, IModuleManager* owner, const char* name);
