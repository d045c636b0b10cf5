// The image library module: the ID-image cache, the loader thread and the
// housekeeping pass.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <unordered_map>

#include "IImageLib.h"
#include "frame/Module.h"
#include "kernel.h"
#include "platform/Platform.h"

class CIDImage;

class CGameImageLib final : public TModule<CGameImageLibFaces>, public CSingleton<CGameImageLib> {
public:
    CGameImageLib();
    ~CGameImageLib();

    void Destroy() override;

    int RequestImage(unsigned id) override;
    int LoadImageImmediate(unsigned id) override;
    int GetImageRef(unsigned id) override;
    int ReleaseImage(unsigned id) override;
    int GetImageDirCount(unsigned id) override;
    int GetImageFrameCount(unsigned id) override;
    int GetImageFramesPerDir(unsigned id, int dir) override;
    IDImageInfo* GetImageInfo(unsigned id) override;
    IDFrameInfo* GetImageFrame(unsigned id, int dir, int frame) override;
    IDDirInfo* GetImageDirInfo(unsigned id, int dir) override;
    bool IsImageExist(unsigned id) override;
    void CollectGarbage() override;
    void ReleaseSurface(TImage** surface) override;
    bool IsInRanges(int n) override;
    void SetVFile(VFile* vfile) override;
    void Reserved(int) override;
    int GetImageWord(unsigned id) override;
    void DumpImages() override;

    int Update(int) override;

    int RegisterEvents(IEventSource* source) override;
    int UnregisterEvents(IEventSource* source) override;
    int OnEvent(const KernelEvent* event) override;

private:
    platform::Mutex* m_hMutex = nullptr;
    platform::Event* m_hRequestEvent = nullptr;
    platform::Event* m_hLoadedEvent = nullptr;
    platform::Thread* m_hThread = nullptr;
    volatile bool m_bStop = false;
    uint32_t m_dwLastCollect = 0;
    std::deque<unsigned> m_RequestImg;
    unsigned m_ImLoadImgID = 0;
    std::map<unsigned, CIDImage*> m_IDImagSet;
    std::list<CIDImage*> m_IDImageGarbage;
    std::unordered_map<unsigned, bool> m_ExistCache;
};
