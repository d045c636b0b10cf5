// The reference Display: surfaces in memory, handles as private copies of
// their pictures, draw calls recorded and composited on demand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
#include <intrin.h>
#endif

#include "refhost/RefHost.h"

namespace refhost {

namespace {

// A zeroed block for a surface. On Windows calloc zeroes a heap block with
// the system heap's own memset, which under Wine writes 4 bytes at a time
// (about five times slower than the processor's string store): every
// surface of a load paid for it. From the heap's large-block size on
// (0x7F000 bytes on 32-bit Windows, 0xFF000 on 64-bit) the heap takes fresh
// pages from the system, zero already, and calloc costs nothing to zero:
// those stay with calloc. The block is the same, zeroed the same.
void* ZeroedBlock(size_t bytes)
{
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
    constexpr size_t kLargeBlock = sizeof(void*) == 4 ? 0x7F000 : 0xFF000;
    if (bytes >= kLargeBlock)
        return std::calloc(1, bytes);
    auto* p = static_cast<unsigned char*>(std::malloc(bytes));
    if (p)
        __stosb(p, 0, bytes);
    return p;
#else
    return std::calloc(1, bytes);
#endif
}


struct Picture {
    int w = 0, h = 0, attrib = 0;
    // Block formats keep the surface's bytes as they lie, so these rows cannot be addressed by w.
    std::vector<uint8_t> pixels; // rows packed: w x unit bytes each (direct formats)
};

// One pixel of a direct-format picture as r, g, b, a. The 16-bit formats
// unpack by shifting only, as the library's own conversions do.
void PixelToRgba(const Picture& p, int x, int y, uint8_t out[4])
{
    // Holds only for packed direct-format rows; Composite tests IsDirectAttrib before it calls
    // this.
    const uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * p.w * AttribUnitBytes(p.attrib);
    if (p.attrib == kAttrib8888) {
        const uint8_t* px = row + static_cast<size_t>(x) * 4; // b, g, r, a in memory
        out[0] = px[2];
        out[1] = px[1];
        out[2] = px[0];
        out[3] = px[3];
        return;
    }
    const uint8_t* px = row + static_cast<size_t>(x) * 2;
    unsigned v = px[0] | (px[1] << 8);
    if (p.attrib == kAttrib1555) {
        // The low three bits stay zero, so a full channel of 31 becomes 248, not 255.
        out[0] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
        out[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
        out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
        out[3] = (v & 0x8000) ? 255 : 0;
    } else {
        // Reached by every format that is neither 8888 nor 1555. A full 15 becomes 240, for alpha
        // too, so such a picture never draws fully opaque.
        out[0] = static_cast<uint8_t>(((v >> 8) & 0xF) << 4);
        out[1] = static_cast<uint8_t>(((v >> 4) & 0xF) << 4);
        out[2] = static_cast<uint8_t>((v & 0xF) << 4);
        out[3] = static_cast<uint8_t>(((v >> 12) & 0xF) << 4);
    }
}

// Adding 127 rounds to the nearest value, and 255 acts as exactly one: Mul255(a, 255) gives a back
// for a byte.
uint8_t Mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// Source over destination, both unpremultiplied: a source pixel drawn on
// transparent black keeps its colour and alpha.
void BlendOver(uint8_t* d, unsigned r, unsigned g, unsigned b, unsigned a)
{
    // Working x 255 keeps precision without floats. Source alpha 128 over an opaque destination
    // gives keep 255 x 127 = 32385 and total 32640 + 32385 = 65025, so the result alpha is 255,
    // and colour 200 over 100 becomes 150. The largest sum, about 255 x 65025, fits in 32 bits.
    unsigned keep = static_cast<unsigned>(d[3]) * (255u - a); // destination weight x 255
    unsigned total = a * 255u + keep;                          // result alpha x 255
    // Happens only when source and destination are both fully transparent; without this the
    // division below would be by zero.
    if (total == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    unsigned src[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        d[i] = static_cast<uint8_t>((src[i] * a * 255u + d[i] * keep + total / 2) / total);
    d[3] = static_cast<uint8_t>((total + 127) / 255);
}

} // namespace

struct RefDisplay::Impl {
    // Guards every member except nativeFormat. It is not recursive: CopyPicture runs with it
    // already held by the caller and must not lock it again.
    mutable std::mutex mutex;
    // Pixel bytes of every live surface, by head.
    std::unordered_map<const TImage*, size_t> surfaces;
    int surfacesCreated = 0;
    int failSurfaceIn = 0; // counts down to the refused CreateSurface
    // Atomic, so its getter and setter do without the mutex.
    std::atomic<int> nativeFormat{0};

    // Handle and draw state: host thread only, but kept under the same lock
    // so that a test may look from another thread.
    std::map<uint32_t, Picture> handles;
    // Starts at 1 because CreateHandle answers 0 for failure. Released numbers are not handed out
    // again, so a stale handle does not reach a newer picture.
    uint32_t nextHandle = 1;
    // Counts refused calls as well; failHandleAt is a call number on this same count, with 0
    // meaning no failure.
    int handleCalls = 0;
    int failHandleAt = 0;
    std::vector<DrawCall> calls;
    float scaleX = 1, scaleY = 1, originX = 0, originY = 0, rotation = 0;

    // Copies a surface's picture; false when the surface cannot be read.
    bool CopyPicture(const TImage* s, Picture* out) const
    {
        if (!s || s->w < 0 || s->h < 0 || !FindAttribFormat(s->attrib) || s->pitch < 0)
            return false;
        out->w = s->w;
        out->h = s->h;
        out->attrib = s->attrib;
        out->pixels.clear();
        // The allocated size is known only for surfaces made by this display; for others the
        // bounds below do not apply and the head is taken at its word.
        auto known = surfaces.find(s);
        const uint8_t* src = TImagePixels(s);
        if (IsDirectAttrib(s->attrib)) {
            size_t rowBytes = static_cast<size_t>(s->w) * AttribUnitBytes(s->attrib);
            if (static_cast<size_t>(s->pitch) < rowBytes)
                return false;
            // The last row needs only its pixels, not its padding: pitch 40, rowBytes 32 and h 3
            // need 40 x 2 + 32 = 112 bytes. An empty picture needs none.
            size_t need = static_cast<size_t>(s->pitch) * (s->h ? s->h - 1 : 0) + (s->h ? rowBytes : 0);
            if (known != surfaces.end() && need > known->second)
                return false;
            out->pixels.resize(rowBytes * s->h);
            for (int y = 0; y < s->h; ++y)
                std::memcpy(out->pixels.data() + rowBytes * y, src + static_cast<size_t>(s->pitch) * y, rowBytes);
        } else {
            // Block pictures are kept raw; after a display-native change w and
            // h count pixels, so the copy is bounded by what was allocated.
            size_t bytes = static_cast<size_t>(s->pitch) * s->h;
            if (known != surfaces.end() && bytes > known->second)
                bytes = known->second;
            out->pixels.assign(src, src + bytes);
        }
        return true;
    }
};

RefDisplay::RefDisplay() : m_pImpl(new Impl) {}

RefDisplay::~RefDisplay()
{
    // Surfaces still live are freed with the display, so no surface pointer may be used after it.
    for (auto& s : m_pImpl->surfaces)
        std::free(const_cast<TImage*>(s.first));
    delete m_pImpl;
}

// The object deletes itself, so it must have been created with new and must not be touched
// afterwards.
void RefDisplay::Destroy() { delete this; }

TImage* RefDisplay::CreateSurface(int width, int height, int attrib)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (m_pImpl->failSurfaceIn > 0 && --m_pImpl->failSurfaceIn == 0)
        return nullptr;
    if (width < 0 || height < 0 || !FindAttribFormat(attrib))
        return nullptr;
    int64_t pitch = int64_t(width) * AttribUnitBytes(attrib);
    if (pitch > kRefSurfaceMaxBytes)
        return nullptr;
    int64_t bytes = pitch * height; // both at most 2^31 x 2^28: no overflow
    if (bytes > kRefSurfaceMaxBytes)
        return nullptr;
    auto* s = static_cast<TImage*>(ZeroedBlock(sizeof(TImage) + static_cast<size_t>(bytes)));
    if (!s)
        return nullptr;
    s->w = width;
    s->h = height;
    s->pitch = static_cast<int32_t>(pitch);
    s->attrib = attrib;
    s->nUseCount = 0;
    s->dwDisplay[0] = kRefDisplayWord0;
    s->dwDisplay[1] = kRefDisplayWord1;
    s->dwState = kRefDisplayState;
    m_pImpl->surfaces.emplace(s, static_cast<size_t>(bytes));
    ++m_pImpl->surfacesCreated;
    return s;
}

void RefDisplay::DestroySurface(TImage** surface)
{
    if (!surface || !*surface)
        return;
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    // The search uses only the address and reads nothing through it, so a pointer already freed
    // can still be reported.
    auto it = m_pImpl->surfaces.find(*surface);
    if (it == m_pImpl->surfaces.end()) {
        // A second release or a surface of another allocator: a fault of the
        // caller that must not pass quietly.
        std::fprintf(stderr, "RefDisplay: DestroySurface of %p, which is not a live surface of this display\n",
                     static_cast<void*>(*surface));
        std::abort();
    }
    // The entry must go with the block, or the destructor would free it a second time.
    m_pImpl->surfaces.erase(it);
    std::free(*surface);
    *surface = nullptr;
}

int RefDisplay::GetNativeFormat() { return m_pImpl->nativeFormat.load(); }

void RefDisplay::SetNativeFormat(int format) { m_pImpl->nativeFormat.store(format); }

void RefDisplay::FailSurfaceAt(int n)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    m_pImpl->failSurfaceIn = n > 0 ? n : 0;
}

void RefDisplay::FailHandleAt(int n)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    // Turns the distance into a call number: after 5 calls, FailHandleAt(2) stores 7, so call 6
    // may succeed and call 7 and all later ones are refused until this is reset.
    m_pImpl->failHandleAt = n > 0 ? m_pImpl->handleCalls + n : 0;
}

int RefDisplay::LiveSurfaces() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return static_cast<int>(m_pImpl->surfaces.size());
}

int RefDisplay::SurfacesCreated() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->surfacesCreated;
}

int RefDisplay::LiveHandles() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return static_cast<int>(m_pImpl->handles.size());
}

uint32_t RefDisplay::CreateHandle(const TImage* surface)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "CreateHandle";
    int n = ++m_pImpl->handleCalls;
    Picture picture;
    if ((m_pImpl->failHandleAt == 0 || n < m_pImpl->failHandleAt) && m_pImpl->CopyPicture(surface, &picture)) {
        call.handle = m_pImpl->nextHandle++;
        m_pImpl->handles[call.handle] = std::move(picture);
    }
    // Recorded last so that the entry carries the new handle, or 0 when the call was refused.
    m_pImpl->calls.push_back(call);
    return call.handle;
}

void RefDisplay::UpdateHandle(uint32_t handle, int a, int b, const TImage* surface)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "UpdateHandle";
    call.handle = handle;
    call.a = a;
    call.b = b;
    m_pImpl->calls.push_back(call);
    auto it = m_pImpl->handles.find(handle);
    // CopyPicture may fail after it has already overwritten its output, so it fills a temporary
    // and the handle keeps its old picture on failure. The call is recorded either way.
    Picture picture;
    if (it != m_pImpl->handles.end() && m_pImpl->CopyPicture(surface, &picture))
        it->second = std::move(picture);
}

void RefDisplay::ReleaseHandle(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "ReleaseHandle";
    call.handle = handle;
    m_pImpl->calls.push_back(call);
    // An unknown handle is recorded and otherwise ignored. Draws already recorded for a released
    // handle no longer show in Composite.
    m_pImpl->handles.erase(handle);
}

void RefDisplay::DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "DrawHandle";
    call.x = x;
    call.y = y;
    call.handle = handle;
    call.flags = flags;
    call.color = color;
    // The state is copied into the call, so later scale, origin or rotation changes do not alter
    // this draw. The handle is not checked here; Composite skips unknown ones.
    call.scaleX = m_pImpl->scaleX;
    call.scaleY = m_pImpl->scaleY;
    call.originX = m_pImpl->originX;
    call.originY = m_pImpl->originY;
    call.rotation = m_pImpl->rotation;
    m_pImpl->calls.push_back(call);
}

void RefDisplay::SetDisplayOrigin(float x, float y)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "SetDisplayOrigin";
    call.f1 = x;
    call.f2 = y;
    m_pImpl->calls.push_back(call);
    m_pImpl->originX = x;
    m_pImpl->originY = y;
}

void RefDisplay::SetDisplayScale(float sx, float sy)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "SetDisplayScale";
    call.f1 = sx;
    call.f2 = sy;
    m_pImpl->calls.push_back(call);
    m_pImpl->scaleX = sx;
    m_pImpl->scaleY = sy;
}

void RefDisplay::SetDisplayRotation(float rotation)
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    DrawCall call;
    call.what = "SetDisplayRotation";
    call.f1 = rotation;
    m_pImpl->calls.push_back(call);
    m_pImpl->rotation = rotation;
}

const std::vector<uint8_t>* RefDisplay::HandlePixels(uint32_t handle, int* w, int* h, int* attrib) const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    auto it = m_pImpl->handles.find(handle);
    if (it == m_pImpl->handles.end())
        return nullptr;
    if (w)
        *w = it->second.w;
    if (h)
        *h = it->second.h;
    if (attrib)
        *attrib = it->second.attrib;
    // Points into the map, beyond the lock's reach: adding other handles leaves it valid,
    // releasing this one ends it, and UpdateHandle replaces the bytes behind it.
    return &it->second.pixels;
}

std::vector<DrawCall> RefDisplay::Calls() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->calls;
}

void RefDisplay::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    // Handles, display state and the failure counters stay as they were, so later draws still use
    // the current scale.
    m_pImpl->calls.clear();
}

std::vector<uint8_t> RefDisplay::Composite(int w, int h) const
{
    if (w <= 0 || h <= 0)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    for (const DrawCall& c : m_pImpl->calls) {
        if (c.what != "DrawHandle")
            continue;
        // The picture is looked up now, not at the draw, so an UpdateHandle made after the draw
        // shows its new pixels here.
        auto it = m_pImpl->handles.find(c.handle);
        if (it == m_pImpl->handles.end() || !IsDirectAttrib(it->second.attrib))
            continue;
        const Picture& p = it->second;
        // Written as a negated comparison so that a NaN scale is skipped too.
        if (p.w == 0 || p.h == 0 || !(c.scaleX > 0) || !(c.scaleY > 0))
            continue;
        // The scaled picture covers [x, x + w sx) x [y, y + h sy); each
        // covered pixel takes the source pixel under its left/top edge.
        double dw = p.w * static_cast<double>(c.scaleX), dh = p.h * static_cast<double>(c.scaleY);
        // Clipping moves only the start: with c.x = -3 the loop begins at 0 and dx - c.x is 3, so
        // the hidden columns are skipped in the source as well.
        int64_t x0 = std::max<int64_t>(0, c.x), y0 = std::max<int64_t>(0, c.y);
        // The width is rounded to whole pixels: 5 columns at scale 1.5 give 7.5 and cover 8, the
        // last of which reads source column 7 / 1.5, that is 4.
        int64_t x1 = std::min<int64_t>(w, c.x + static_cast<int64_t>(dw + 0.5));
        int64_t y1 = std::min<int64_t>(h, c.y + static_cast<int64_t>(dh + 0.5));
        for (int64_t dy = y0; dy < y1; ++dy) {
            int sy = static_cast<int>((dy - c.y) / static_cast<double>(c.scaleY));
            // Exact arithmetic stays below p.h; the clamp covers a quotient that rounds up to it.
            if (sy >= p.h)
                sy = p.h - 1;
            for (int64_t dx = x0; dx < x1; ++dx) {
                int sx = static_cast<int>((dx - c.x) / static_cast<double>(c.scaleX));
                if (sx >= p.w)
                    sx = p.w - 1;
                uint8_t src[4];
                PixelToRgba(p, sx, sy, src);
                uint8_t r = Mul255(src[0], c.color.r), g = Mul255(src[1], c.color.g);
                uint8_t b = Mul255(src[2], c.color.b), a = Mul255(src[3], c.color.a);
                uint8_t* d = out.data() + (static_cast<size_t>(dy) * w + static_cast<size_t>(dx)) * 4;
                // Calls are blended in recorded order, so a later draw lies over an earlier one.
                BlendOver(d, r, g, b, a);
            }
        }
    }
    return out;
}

} // namespace refhost
