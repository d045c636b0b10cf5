// The image library module: images by image ID.
//
// The object that CreateGameImageLib returns derives from IImageLib,
// IUpdateAble and IEventListener, in that order, through CGameImageLibFaces
// below. A host reaches the other two faces with ImageLibUpdateAble and
// ImageLibEventListener (static casts, no RTTI needed). The host subscribes
// the listener with RegisterEvents, sends the start event (2, 100) before any
// request, and calls Update periodically from its own thread.
#pragma once

#include "IIDImage.h"
#include "IModule.h"
#include "Surface.h"

class VFile;

class IImageLib : public IModule {
public:
    virtual int RequestImage(unsigned id) = 0;
    virtual int LoadImageImmediate(unsigned id) = 0;
    virtual int GetImageRef(unsigned id) = 0;
    virtual int ReleaseImage(unsigned id) = 0;
    virtual int GetImageDirCount(unsigned id) = 0;
    virtual int GetImageFrameCount(unsigned id) = 0;
    virtual int GetImageFramesPerDir(unsigned id, int dir) = 0;
    virtual IDImageInfo* GetImageInfo(unsigned id) = 0;
    virtual IDFrameInfo* GetImageFrame(unsigned id, int dir, int frame) = 0;
    virtual IDDirInfo* GetImageDirInfo(unsigned id, int dir) = 0;
    virtual bool IsImageExist(unsigned id) = 0;
    virtual void CollectGarbage() = 0;
    virtual void ReleaseSurface(TImage** surface) = 0;
    virtual bool IsInRanges(int n) = 0;
    virtual void SetVFile(VFile* vfile) = 0;
    virtual void Reserved(int) = 0;
    virtual int GetImageWord(unsigned id) = 0;
    virtual void DumpImages() = 0;
};

// The faces of the image library object, in their order.
class CGameImageLibFaces : public IImageLib, public IUpdateAble, public IEventListener {
};

inline IUpdateAble* ImageLibUpdateAble(IImageLib* lib)
{
    return lib ? static_cast<IUpdateAble*>(static_cast<CGameImageLibFaces*>(lib)) : nullptr;
}

inline IEventListener* ImageLibEventListener(IImageLib* lib)
{
    return lib ? static_cast<IEventListener*>(static_cast<CGameImageLibFaces*>(lib)) : nullptr;
}
