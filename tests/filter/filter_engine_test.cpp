// The adjuster against a real engine: saturation 0 turns the painted preview grey, and Cancel
// brings the colour back.
#include "filterconfig.h"

#include "engine_harness.h"
#include "preview_surface.h"

#include <gtest/gtest.h>

#include <QSlider>

#include <algorithm>
#include <cstdlib>

namespace {

// The largest difference between the colour channels of any pixel of the surface's picture.
int ColourSpread(const ingest::PreviewSurface& surface)
{
    std::vector<std::uint8_t> pixels;
    surface.Read(pixels);
    int spread = 0;
    // Reads four bytes per pixel in B, G, R order and ignores the fourth. A grey pixel has equal
    // channels and adds 0, while pure red (0, 0, 255) gives 255. The `at + 3 < size` check drops a
    // trailing partial pixel.
    for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
        const int b = pixels[at], g = pixels[at + 1], r = pixels[at + 2];
        spread = std::max({spread, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
    }
    return spread;
}

TEST(FilterEngine, SaturationZeroTurnsThePreviewGrey)
{
    EngineHarness h(8);
    h.WriteConfig("[Settings]\nBufferSize=50\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nFilters=1\nRemotePort=%1\n"
                                  "[P]\nTitle=P\nInputType=2\nFilter.HueEnable=1\n")
                       .arg(FreePort())
                       .toUtf8());
    const std::uint64_t handle = ingest::PreviewSurface::NewHandle();
    std::string error;
    // An 80x60 surface under the station's namespace; the PVW message below tells the engine its
    // handle and size.
    auto surface = ingest::PreviewSurface::Create(h.Station.Namespace().toStdString(), handle, 80, 60, &error);
    ASSERT_TRUE(surface) << error;
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("PVW:%1:80,60").arg(handle));
    // Sequence above 0 means at least one frame was painted; a spread above 60 shows a coloured
    // picture.
    ASSERT_TRUE(h.WaitFor([&] { return surface->Sequence() > 0 && ColourSpread(*surface) > 60; }, 30000)) << "the test signal is painted in colour";

    TProfile profile;
    profile.Recorder = QStringLiteral("Rec8");
    profile.Name = QStringLiteral("P");
    profile.Filters = TFilter{true, 0, 1, 0, false, 100, 0, false, false, 12, -50, "w"};
    TfFilterConfig dlg;
    dlg.Prepare(profile, QStringLiteral("."));
    dlg.findChild<QSlider*>(QStringLiteral("tbSaturation"))->setValue(0);
    // A spread of at most 8 across every pixel counts as grey.
    EXPECT_TRUE(h.WaitFor([&] { return ColourSpread(*surface) <= 8; }, 30000)) << "grey: " << ColourSpread(*surface);
    bool restart = false;
    // Cancel returns false and sends the starting saturation back, so the colour must return.
    EXPECT_FALSE(dlg.Finish(false, profile, restart));
    EXPECT_TRUE(h.WaitFor([&] { return ColourSpread(*surface) > 60; }, 30000)) << "Cancel brings the colour back";
}

}  // namespace
