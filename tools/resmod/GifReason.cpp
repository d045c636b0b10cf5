/*
 * Runs the GIF reader over a file held in memory and turns its status code and refusal details
 * into a verdict with a sentence for the user. One entry point walks the blocks, the other loads
 * the whole animation with the host's Display in place. Both hand their status to Verdict, which
 * settles success and truncation and asks ReasonText for the wording of a refusal.
 */
#include "GifReason.h"

#include "Cli.h"
#include "HostModules.h"
#include "gif/Gif.h"

namespace resmod {
namespace {

std::string Image(const GifRefusal& why) { return Format("image %d", why.image); }

// The reader's status and what it noted, in words.
std::string ReasonText(int status, const GifRefusal& why, ByteView bytes)
{
    const unsigned long long size = bytes.size();
    switch (status) {
    case kGifSignature:
        return "it does not start with \"GIF\"";
    case kGifVersion:
        // The version characters are bytes 3 to 5, so they may be read only once six bytes are
        // known to be there. Verdict uses the same limit to call the file truncated.
        if (bytes.size() < 6)
            return Format("the file ends inside the signature (%llu bytes)", size);
        return Format("version \"%c%c%c\" is above 89a", bytes[3], bytes[4], bytes[5]);
    case kGifHeader:
        return Format("the file ends inside the logical screen descriptor or the global colour table (%llu bytes)",
                      size);
    case kGifImageCount:
        return Format("the reading pass met %d images, not as many as the counting pass", why.image);
    case kGifBlock:
        return Format("byte 0x%02x at %zu starts no block (0x00, 0x21, 0x2C or 0x3B)", why.value, why.offset);
    case kGifExtension:
        return Format("extension label 0x%02x at byte %zu is not one the library reads (0x01, 0xF9, 0xFE, 0xFF)",
                      why.value, why.offset);
    case kGifNoImage:
        return "it holds no image";
    case kGifImageHeader:
        return Format("the file ends inside the descriptor or local colour table of %s (at byte %zu; the file has "
                      "%llu bytes)",
                      Image(why).c_str(), why.offset, size);
    case kGifData:
        // Two kinds of truncation share this status: the image data is complete but nothing
        // follows it, or the file stops within the data.
        if (why.dataEnded)
            return Format("no trailer: the file ends right after the data of %s (at byte %llu), where a block or the "
                          "trailer must follow",
                          Image(why).c_str(), size);
        return Format("the file ends inside the data of %s (from byte %zu; the file has %llu bytes)",
                      Image(why).c_str(), why.offset, size);
    case kGifMinCodeSize:
        return Format("the minimum code size of %s is %u, above 12", Image(why).c_str(), why.value);
    case kGifFirstCode:
        return Format("the first code of %s (at its start or after a clear code) is the end code or above",
                      Image(why).c_str());
    case kGifTooManyPixels:
        // Both sides are widened before the multiplication, so the product is not cut to an int:
        // 65535 x 65535 is 4294836225, more than a signed 32-bit int holds.
        return Format("the data of %s holds more pixels than its %u x %u (%llu)", Image(why).c_str(),
                      unsigned(why.width), unsigned(why.height),
                      (unsigned long long)why.width * (unsigned long long)why.height);
    case kGifBudget: {
        std::string budget = Format("%llu bytes", (unsigned long long)why.budget);
        // The formula is added only when the budget is the one that this file's size gives;
        // another budget is shown as a plain byte count.
        if (why.budget == GifBudgetOfFile(bytes.size()))
            budget += Format(" (%llu MiB + %llu per byte of the file)", (unsigned long long)(kGifBudgetFloor >> 20),
                             (unsigned long long)kGifBudgetPerFileByte);
        if (why.budget == 0)
            return "it needs more memory than the library's budget for it";
        // A need of 0 stands for an amount that could not be counted, so no figure is printed for
        // it.
        if (why.need == 0)
            return "it needs more memory than can be counted, over its budget of " + budget;
        return Format("it needs at least %llu bytes at once, over its budget of ", (unsigned long long)why.need) +
               budget;
    }
    case kGifMemory:
        return "an allocation failed while it was read";
    case kGifNoPalette:
        return Format("%s has neither a local nor a global colour table", Image(why).c_str());
    default:
        return Format("the reader's status %d (%s)", status, GifStatusName(status));
    }
}

GifVerdict Verdict(int status, const GifRefusal& why, ByteView bytes)
{
    GifVerdict v;
    v.loads = status == kGifOk;
    if (v.loads)
        return v;
    // These statuses mean that the bytes ran out. kGifVersion also covers a version that is too
    // high, so the size decides: with this status a 5-byte file counts as ended, while a longer
    // one starting "GIF90a" does not.
    v.ended = status == kGifHeader || status == kGifImageHeader || status == kGifData ||
              (status == kGifVersion && bytes.size() < 6);
    v.reason = ReasonText(status, why, bytes);
    return v;
}

} // namespace

GifVerdict GifBlocksVerdict(ByteView bytes)
{
    GifRefusal why;
    // No Display is set up for this call and no Host is needed, so it can serve before a Host
    // exists.
    const int status = WalkGif(bytes.data(), bytes.size(), nullptr, &why);
    return Verdict(status, why, bytes);
}

GifVerdict GifRoadVerdict(Host& host, ByteView bytes, bool sharedTiles)
{
    // The reader's surfaces come from the library-wide Display of the
    // tool's copy of the code: the host's, as the library's own copy has it.
    struct UseDisplay {
        Display* before;
        explicit UseDisplay(Display* d) : before(GetLibDisplay()) { SetLibDisplay(d); }
        // The Display set before comes back on every way out of the function, an exception
        // included, so calls can nest.
        ~UseDisplay() { SetLibDisplay(before); }
    } use(&host.display());
    GifRefusal why;
    int status = kGifOk;
    TImageAni* rec = LoadGifAniMemory(bytes.data(), bytes.size(), kGifFileBudget, &status,
                                      sharedTiles ? GifTiles::kShared : GifTiles::kOwned, &why);
    // The record is not kept, as the verdict rests on status and why alone. It is destroyed while
    // the host's Display is still set, because the guard declared above it ends later.
    if (rec)
        DestroyImageAni(&rec);
    return Verdict(status, why, bytes);
}

} // namespace resmod
