/*
 * Turns a line of text into a self-delimiting log entry, appends such entries to an open file, and
 * splits a whole log back into its lines. Writer and reader share the key and terminator tables
 * and restart the key at every entry, so an entry decodes without regard to those before it.
 */
#include "record/TableErrLog.h"

const uint8_t kScrambleKey[kScrambleKeySize] = {
    0x6B, 0x1F, 0xD3, 0x47, 0x92, 0x2E, 0xB8, 0x05, 0x71, 0xCA, 0x3D, 0xE4, 0x58,
    0x9F, 0x13, 0xA6, 0x7C, 0x21, 0xF0, 0x4A, 0x8D, 0x36, 0xC1, 0x69, 0x0E, 0xB5,
};

// Starts with a zero byte, which no text holds, so a reader finds the end of
// every entry without guessing.
const uint8_t kScrambleTerminator[kScrambleTerminatorSize] = {0x00, 0x0D, 0x0A, 0x1A, 0x00};

std::vector<uint8_t> ScrambleLine(const char* text)
{
    std::vector<uint8_t> out;
    size_t n = 0;
    if (text) {
        for (; n < kScrambleMaxText && text[n] != 0; ++n)
            out.push_back(static_cast<uint8_t>(text[n]) ^ kScrambleKey[n % kScrambleKeySize]);
    }
    // The key runs on from the text: after 3 bytes of text the terminator uses key positions 3 to
    // 7.
    for (size_t k = 0; k < kScrambleTerminatorSize; ++k)
        out.push_back(kScrambleTerminator[k] ^ kScrambleKey[(n + k) % kScrambleKeySize]);
    return out;
}

bool WriteScrambledLine(FILE* file, const char* text)
{
    if (!file)
        return false;
    const std::vector<uint8_t> entry = ScrambleLine(text);
    return std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
}

bool ReadScrambledLog(const void* data, size_t size, std::vector<std::string>* lines)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p && size != 0)
        return false;
    size_t pos = 0;
    while (pos < size) {
        std::string text;
        size_t n = 0;
        while (pos + n < size) {
            const uint8_t c = p[pos + n] ^ kScrambleKey[n % kScrambleKeySize];
            if (c == 0)
                break;
            // Tested after the zero check, so a text of exactly kScrambleMaxText bytes still
            // passes.
            if (n == kScrambleMaxText)
                return false;
            text.push_back(static_cast<char>(c));
            ++n;
        }
        // pos + n never exceeds size here, so the subtraction cannot wrap.
        if (size - pos - n < kScrambleTerminatorSize)
            return false;
        for (size_t k = 0; k < kScrambleTerminatorSize; ++k) {
            if ((p[pos + n + k] ^ kScrambleKey[(n + k) % kScrambleKeySize]) != kScrambleTerminator[k])
                return false;
        }
        // With a null lines the log is only checked.
        if (lines)
            lines->push_back(text);
        pos += n + kScrambleTerminatorSize;
    }
    return true;
}
