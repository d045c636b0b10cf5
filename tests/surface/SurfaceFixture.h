// The fixture of the surface tests: a reference Display installed as the
// library's display, the client log captured in a temporary file, and
// hand-made surfaces for heads that Display would never make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/FoundationTempDir.h"
#include "HostModules.h"
#include "ResourceModule2.h"
#include "frame/Diagnostics.h"
#include "refhost/RefHost.h"

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLibDisplay(&display);
        ASSERT_TRUE(OpenClientLog(LogPath().c_str()));
    }
    void TearDown() override
    {
        CloseClientLog();
        SetLibDisplay(nullptr);
        // Every test destroys what it made; anything else is a leak of the
        // code under test.
        EXPECT_EQ(display.LiveSurfaces(), 0);
    }

    std::string LogPath() const { return dir / "client.log"; }

    // The texts of the client-log lines so far, time stamps cut off.
    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        std::string all = dir.Read("client.log");
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos)
                end = all.size();
            std::string line = all.substr(pos, end - pos);
#ifdef _WIN32
            // A text-mode file: Windows ends its lines with "\r\n".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
#endif
            size_t close = line.find(']');
            texts.push_back(close == std::string::npos ? line : line.substr(close + 1));
            pos = end + 1;
        }
        return texts;
    }

    refhost::RefDisplay display;
    TempDir dir;
};

// A surface head with its rows in one buffer, not made by Display: for heads
// that Display would refuse. Never handed to DestroyImage.
class FakeSurface {
public:
    FakeSurface(int w, int h, int pitch, int attrib, size_t rowBytes, uint8_t fill = 0xA5)
        : m_bytes(sizeof(TImage) + rowBytes, fill)
    {
        TImage head{};
        head.w = w;
        head.h = h;
        head.pitch = pitch;
        head.attrib = attrib;
        std::memcpy(m_bytes.data(), &head, sizeof head);
    }
    TImage* get() { return reinterpret_cast<TImage*>(m_bytes.data()); }
    std::vector<uint8_t> Rows() const { return {m_bytes.begin() + sizeof(TImage), m_bytes.end()}; }

private:
    std::vector<uint8_t> m_bytes;
};

// Surfaces of the reference Display carry these in the words it owns.
inline void ExpectDisplayWordsOfNewSurface(const TImage* s)
{
    EXPECT_EQ(s->nUseCount, 0);
    EXPECT_EQ(s->dwDisplay[0], refhost::kRefDisplayWord0);
    EXPECT_EQ(s->dwDisplay[1], refhost::kRefDisplayWord1);
    EXPECT_EQ(s->dwState, refhost::kRefDisplayState);
}
