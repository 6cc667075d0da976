// The engine's capture component: its fixed lists and parsing, the frame handler's rules, and
// capture from the virtual cards with their switches, errors and preview.
#include "capture_fixture.h"
#include "preview_surface.h"
#include "process_identity.h"
#include "shared_memory.h"

#include <cstring>

namespace {

// The fixed lists are compared whole, including the two spaces in "8  Bit YUV". The frequency and
// bits of the upper-case mode still parse although its channels do not. Text that does not parse
// gives 0 for all three.
TEST(DeckLinkLists, FixedTextsAndAudioModeParsing)
{
    EXPECT_EQ(DeckLinkPixelFormats(), (QStringList{"8  Bit YUV", "10 Bit YUV"}));
    EXPECT_EQ(DeckLinkEditorPixelFormats(), (QStringList{"8  Bit YUV", "10 Bit YUV", "8 Bit RGB"}));
    EXPECT_EQ(DeckLinkAudioModes(), (QStringList{"48000 Hz,2 Ch,16 bit", "48000 Hz,8 Ch,16 bit", "48000 Hz,16 Ch,16 bit"}));
    const struct {
        const char* mode;
        int channels, frequency, bits;
    } cases[] = {
        {"48000 Hz,2 Ch,16 bit", 2, 48000, 16},
        {"48000 Hz,8 Ch,16 bit", 8, 48000, 16},
        {"48000 Hz,16 Ch,16 bit", 16, 48000, 16},
        {"44100 Hz,6 CH,24 BIT", 0, 44100, 24},  // "Ch" is matched as written, "bit" in lower case
        {"garbage", 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioModeChannels(QString::fromLatin1(c.mode)), c.channels) << c.mode;
        EXPECT_EQ(AudioModeFrequency(QString::fromLatin1(c.mode)), c.frequency) << c.mode;
        EXPECT_EQ(AudioModeBitPerSample(QString::fromLatin1(c.mode)), c.bits) << c.mode;
    }
}

// A frame filled in by hand. Its overrides return plain fields, so each FrameArrived call sees
// exactly the flags, size, stride, format and bytes the test set.
class FakeFrame : public capture::VideoInputFrame {
public:
    std::uint32_t flags = 0;
    std::int64_t time = 0;
    int width = 1920, height = 1080, rowBytes = 0;
    capture::PixelFormat format = capture::kPixelFormat10BitYUV;
    std::vector<std::uint8_t> bytes;

    std::uint32_t GetFlags() const override { return flags; }
    // Reports frame `time` of a 25 fps stream in the requested scale: time*scale/25, with a
    // duration of scale/25. The handler derives its FPS of 25 from this.
    capture::Result GetStreamTime(std::int64_t* t, std::int64_t* d, std::int64_t scale) const override
    {
        *t = time * scale / 25, *d = scale / 25;
        return capture::kResultOk;
    }
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    int GetRowBytes() const override { return rowBytes; }
    capture::PixelFormat GetPixelFormat() const override { return format; }
    const std::uint8_t* GetBytes() const override { return bytes.data(); }
};

// An audio packet with an adjustable frame count. Its buffer holds 4000 sample frames of 16
// channels of 16-bit samples, more than any count used below needs.
class FakePacket : public capture::AudioInputPacket {
public:
    int frames = 1920;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(16 * 4000 * 2, 1);
    int GetSampleFrameCount() const override { return frames; }
    const std::uint8_t* GetBytes() const override { return bytes.data(); }
};

// The frame handler fed directly, as the card's wrapper feeds it.
TEST_F(CaptureTest, FrameHandlerRules)
{
    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    std::vector<const TDeckLink*> statusSenders;
    TFrameInfo last;
    // These replace the sink's video and status handlers, so `last`, statusSenders and
    // sink.statuses see the handler's output directly. Every call here runs on this thread, so the
    // sink's lock is not taken.
    deck.SetOnVideoArrived([&](TDeckLink*, const TFrameInfo& f) { last = f; });
    deck.SetOnStatus([&](TDeckLink* sender, const QString& s) {
        statusSenders.push_back(sender);
        sink.statuses.append(s);
    });

    // A 1080-line 'v210' frame: 5184000 + 480000 bytes handed on; the frame's own 5529600 bytes
    // are copied and the rest is zero, never read from beyond the frame.
    FakeFrame v210;
    // RowBytesFor gives 5120 bytes for 1920 'v210' pixels, so 1080 rows hold 5529600 bytes.
    v210.rowBytes = capture::RowBytesFor(capture::kPixelFormat10BitYUV, 1920);
    v210.bytes.assign(static_cast<std::size_t>(v210.rowBytes) * 1080, 0xAB);
    v210.time = 5;
    // The frame number 41 comes from this argument, not from the frame's stream time of 5. No
    // audio packet is passed.
    deck.FrameArrived(&v210, nullptr, 41);
    EXPECT_EQ(last.PacketSize, 5664000);
    EXPECT_EQ(last.BitPerPixel, 20);
    EXPECT_EQ(last.FrameNumber, 41);
    EXPECT_FLOAT_EQ(last.FPS, 25.0f);
    ASSERT_NE(last.Packetdata, v210.bytes.data());
    EXPECT_EQ(last.Packetdata[5529599], 0xAB);
    EXPECT_TRUE(std::all_of(last.Packetdata + 5529600, last.Packetdata + 5664000, [](std::uint8_t b) { return b == 0; }));

    // '2vuy' is handed on in place.
    FakeFrame uyvy;
    uyvy.format = capture::kPixelFormat8BitYUV;
    uyvy.width = 720, uyvy.height = 576, uyvy.rowBytes = 1440;
    uyvy.bytes.assign(1440 * 576, 0x10);
    // For 8-bit YUV the packet size is width*height*2, 829440 here.
    deck.FrameArrived(&uyvy, nullptr, 42);
    EXPECT_EQ(last.PacketSize, 720 * 576 * 2);
    EXPECT_EQ(last.BitPerPixel, 16);
    EXPECT_EQ(last.Packetdata, uyvy.bytes.data());

    // Flags: bit 31 raises both texts, bits 28 and 12 only "Virtual source".
    const struct {
        std::uint32_t flags;
        QStringList statuses;
    } flagCases[] = {
        {0, {}},
        {capture::kFrameFlagNoInputSource, {"No Input Source", "Virtual source"}},
        {capture::kFrameFlagSynthetic, {"Virtual source"}},
        {capture::kFrameFlagGenlockMissing, {"Virtual source"}},
    };
    for (const auto& c : flagCases) {
        // Cleared per case, so each flag value is checked for exactly the texts it raises.
        sink.statuses.clear();
        uyvy.flags = c.flags;
        deck.FrameArrived(&uyvy, nullptr, 43);
        EXPECT_EQ(sink.statuses, c.statuses) << c.flags;
    }

    // A missing picture is a dropped frame; audio packets outside the known sizes are reported
    // without a sender.
    sink.statuses.clear();
    statusSenders.clear();
    // Audio sizes follow the engine's channel count, 8 here, not the packet's buffer. Each count
    // gives frames*8*2 bytes, so 1920 gives 30720.
    deck.AudioInfo.ChannelCount = 8;
    TAudioInfo audio;
    deck.SetOnAudioArrived([&](TDeckLink*, const TAudioInfo& a) { audio = a; });
    FakePacket packet;
    // These are six sample counts the handler accepts. Each call passes no picture, so each raises
    // one "Drop frame".
    for (int frames : {1601, 1602, 1553, 1554, 960, 1920}) {
        packet.frames = frames;
        deck.FrameArrived(nullptr, &packet, 44);
        EXPECT_EQ(audio.Size, frames * 8 * 2);
    }
    EXPECT_EQ(sink.statuses, QStringList(6, QStringLiteral("Drop frame")));
    sink.statuses.clear();
    statusSenders.clear();
    // 1000 is not an accepted count. The packet is still handed on with 1000*8*2 = 16000 bytes,
    // and "AudioInfo.Size" is reported. A picture is present, so no "Drop frame" is raised.
    packet.frames = 1000;
    uyvy.flags = 0;
    deck.FrameArrived(&uyvy, &packet, 45);
    EXPECT_EQ(sink.statuses, QStringList{QStringLiteral("AudioInfo.Size")});
    ASSERT_EQ(statusSenders.size(), 1u);
    EXPECT_EQ(statusSenders[0], nullptr);
    EXPECT_EQ(audio.Size, 16000);
    EXPECT_EQ(audio.Packetdata, packet.bytes.data());
}

TEST_F(CaptureTest, ListsCardsModesAndFailsClearlyOutsideTheList)
{
    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    QStringList cards, modes, audio, formats;
    // The list holds both virtual cards and then the monitor, from the Count and Monitors
    // settings.
    deck.GetDevicesList(cards);
    EXPECT_EQ(cards, (QStringList{"Virtual Card 1", "Virtual Card 2", "Virtual Monitor 1"}));
    ASSERT_TRUE(deck.Init(1));
    deck.GetModesList(modes, audio, formats);
    // Modes come from the station's Modes setting, in order. The audio and pixel-format lists
    // equal the fixed ones.
    EXPECT_EQ(modes, (QStringList{"Test 320x240 25", "Test 320x240 29.97", "HD 1080i 50"}));
    EXPECT_EQ(audio, DeckLinkAudioModes());
    EXPECT_EQ(formats, DeckLinkPixelFormats());
    EXPECT_TRUE(deck.SupportsCapture());

    // For indices outside the three devices, Init fails with a "not found" message and Start
    // refuses them as well.
    for (int bad : {-1, 3, 99}) {
        EXPECT_FALSE(deck.Init(bad));
        EXPECT_TRUE(deck.LastError().contains(QStringLiteral("not found"))) << deck.LastError().toStdString();
        EXPECT_FALSE(deck.Start(bad, 0, 0, 0, 0));
    }
    // Start's second argument is the mode index, and 7 is past the three modes. The fourth picks
    // the audio mode (1 gives 8 channels below), and 3 is past the three audio modes.
    EXPECT_FALSE(deck.Start(0, 7, 0, 0, 0));
    EXPECT_TRUE(deck.LastError().startsWith(QStringLiteral("Display mode 7 not found")));
    EXPECT_FALSE(deck.Start(0, 0, 0, 3, 0));
    EXPECT_FALSE(deck.Start(2, 0, 0, 0, 0)) << "a monitor cannot capture";
    EXPECT_EQ(deck.LastError(), QStringLiteral("Device not support capture"));
    // The refusal is also sent once as a status, and no frame arrived through any of the failed
    // starts.
    EXPECT_EQ(sink.StatusCount(QStringLiteral("Device not support capture")), 1);
    EXPECT_EQ(sink.VideoCount(), 0u);
}

TEST_F(CaptureTest, StartsCapturesAndReportsTheMode)
{
    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    // The arguments are card 0, the 25 fps mode, pixel format 0 (8-bit, which the sink reads
    // numbers from), audio mode 1 and preview handle 0.
    ASSERT_TRUE(deck.Start(0, kMode25, 0, 1, 0)) << deck.LastError().toStdString();
    EXPECT_EQ(deck.GetVideoWidth(), 320);
    EXPECT_EQ(deck.GetVideoHeigth(), 240);
    EXPECT_DOUBLE_EQ(deck.GetVideoFPS(), 25.0);
    // The mode text comes back in lower case.
    EXPECT_EQ(deck.GetCurrentModeStr(), QStringLiteral("test 320x240 25"));
    EXPECT_EQ(deck.GetAudioChannel(), 8);
    EXPECT_EQ(deck.GetAudioFrequency(), 48000);
    EXPECT_EQ(deck.GetAudioBitPerSample(), 16);
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= 5; }));

    // A second engine on the same card finds it busy.
    CaptureSink otherSink;
    TDeckLink other;
    otherSink.Connect(other);
    // The second Start fails before any frame reaches otherSink, and its refusal is reported as a
    // status too.
    EXPECT_FALSE(other.Start(0, kMode25, 0, 0, 0));
    EXPECT_EQ(other.LastError(), QStringLiteral("Device is busy"));
    EXPECT_EQ(otherSink.StatusCount(QStringLiteral("Device is busy")), 1);
    // Deinit stops the capture thread before the sink's vectors are read under its lock. It also
    // frees the card for the final Start.
    deck.Deinit();
    {
        std::lock_guard<std::mutex> g(sink.lock);
        for (int size : sink.audioSizes)
            EXPECT_EQ(size, 30720);  // 1920 samples × 8 channels × 2 bytes
        // Each burnt-in number equals the arrival index, so no picture was skipped or repeated
        // between card and handler.
        for (const auto& v : sink.video)
            EXPECT_EQ(v.number, v.index);
    }
    EXPECT_TRUE(other.Start(0, kMode25, 0, 0, 0)) << "free again after Deinit: " << other.LastError().toStdString();
}

// A holder left behind by an engine that was killed: its id may name another process by now, even
// this one. Only the same process (id and start time) keeps the card busy.
TEST_F(CaptureTest, HolderWhoseProcessEndedLeavesTheCardFree)
{
    // The station's VirtualCards block is opened directly so a holder record can be planted by
    // hand.
    ingest::SharedMemory block;
    std::string e;
    ASSERT_TRUE(
        block.Map(ingest::SharedMemoryName(FStation.Namespace().toStdString(), "VirtualCards"), 0, ingest::SharedMemory::Mode::OpenExisting, &e))
        << e;
    // Card 0's record: four 32-bit switches, then the holder's token (id in the upper half) and
    // its process word (id in the upper 22 bits, start time in clock ticks below).
    auto* card = static_cast<std::uint64_t*>(block.Data());
    // card[2] and card[3] are the 64-bit words after the four 32-bit switches, holding the token
    // and the process word.
    const auto hold = [&](pid_t pid, std::uint64_t start) {
        card[2] = (std::uint64_t(pid) << 32) | 77;
        card[3] = (std::uint64_t(pid) << 42) | start;
    };
    // The stale cases below are built from this value as self - 1 and self + 1.
    const std::uint64_t self = ProcessStartTime(::getpid());
    ASSERT_NE(self, 0u);

    hold(::getpid(), self);
    // A holder matching this process in both id and start time counts as held, although no input
    // of this test started it, so Start fails as busy.
    EXPECT_TRUE(FControl.HeldByOther(0, 0)) << "another input of this very process";
    TDeckLink deck;
    EXPECT_FALSE(deck.Start(0, kMode25, 0, 0, 0));
    EXPECT_EQ(deck.LastError(), QStringLiteral("Device is busy"));

    // The child exits at once and is reaped by waitpid, so its id no longer names a running
    // process of it.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    struct Stale {
        const char* what;
        pid_t pid;
        std::uint64_t start;
    };
    // There are three stale holders: this id with a start time one tick off each way, and the
    // ended child. Each must read as free, be taken over by a new Start, and be released by
    // Deinit.
    for (const Stale& s : {Stale{"this process's id, an earlier start", ::getpid(), self - 1},
                           Stale{"this process's id, a later start", ::getpid(), self + 1}, Stale{"an ended process", ended, self}}) {
        SCOPED_TRACE(s.what);
        hold(s.pid, s.start);
        EXPECT_FALSE(FControl.HeldByOther(0, 0));
        TDeckLink again;
        ASSERT_TRUE(again.Start(0, kMode25, 0, 0, 0)) << again.LastError().toStdString();
        EXPECT_TRUE(FControl.HeldByOther(0, 0)) << "held by the new input";
        again.Deinit();
        EXPECT_FALSE(FControl.HeldByOther(0, 0));
    }
}

// Card 1 runs in 1080i50 with pixel format 1 (10-bit 'v210'). Every packet must carry the padded
// size with a zero tail after the 5529600 picture bytes.
TEST_F(CaptureTest, V210At1080CarriesPaddedPacketSize)
{
    std::mutex m;
    std::vector<int> sizes;
    bool tailZero = true;
    TDeckLink deck;  // after what its handlers use
    // The handler runs on the capture thread, so its results are kept under m. The checks below
    // read them only after Deinit.
    deck.SetOnVideoArrived([&](TDeckLink*, const TFrameInfo& f) {
        const bool zero = std::all_of(f.Packetdata + 5529600, f.Packetdata + f.PacketSize, [](std::uint8_t b) { return b == 0; });
        std::lock_guard<std::mutex> g(m);
        sizes.push_back(f.PacketSize);
        tailZero = tailZero && zero;
    });
    ASSERT_TRUE(deck.Start(1, kMode1080i50, 1, 0, 0)) << deck.LastError().toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return sizes.size() >= 3;
    }));
    deck.Deinit();
    for (int s : sizes)
        EXPECT_EQ(s, 5664000);
    EXPECT_TRUE(tailZero);
}

// Freeze, no signal and dropped frames, flipped from outside while the card runs.
TEST_F(CaptureTest, SwitchesTakeEffectWithinOneFrame)
{
    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    ASSERT_TRUE(deck.Start(0, kMode25, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= 3; }));

    // Freeze: every picture after the next one holds the same number.
    std::size_t at = sink.VideoCount();
    // Index at+1 is the reference picture, and at+2 to at+4 are compared with it.
    FControl.SetFreeze(0, true);
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= at + 5; }));
    FControl.SetFreeze(0, false);
    {
        const auto v = sink.Videos();
        for (std::size_t i = at + 2; i < at + 5; ++i)
            EXPECT_EQ(v[i].number, v[at + 1].number) << i;
        // The frozen number is at most at+1, so the card did not run ahead while frozen.
        EXPECT_LE(v[at + 1].number, static_cast<long long>(at + 1));
        EXPECT_GT(v[at + 4].index, v[at + 1].index) << "frames keep arriving while frozen";
    }
    // After unfreezing, two pictures of slack are allowed before the number again equals the
    // index.
    at = sink.VideoCount();
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= at + 3; }));
    {
        const auto v = sink.Videos();
        EXPECT_EQ(v[at + 2].number, v[at + 2].index) << "moving again";
    }

    // No signal: flagged, black (no code), and the status says so.
    at = sink.VideoCount();
    // Without signal the pictures carry no readable number (-1), and "No Input Source" is raised.
    // This is checked on the three pictures after the switch.
    FControl.SetNoSignal(0, true);
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= at + 4; }));
    FControl.SetNoSignal(0, false);
    {
        const auto v = sink.Videos();
        for (std::size_t i = at + 1; i < at + 4; ++i)
            EXPECT_EQ(v[i].number, -1) << i;
        EXPECT_GE(sink.StatusCount(QStringLiteral("No Input Source")), 3);
    }

    // Drop three pictures: three arrivals without a picture.
    const int drops = sink.StatusCount(QStringLiteral("Drop frame"));
    EXPECT_EQ(drops, 0);
    FControl.SetDropFrames(0, 3);
    ASSERT_TRUE(WaitUntil([&] { return sink.StatusCount(QStringLiteral("Drop frame")) == 3 && FControl.DropFrames(0) == 0; }));
    at = sink.VideoCount();
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= at + 2; }));
    // After Deinit no more statuses arrive, so the count is final. Indices must rise strictly over
    // the whole run, through freeze, no signal and drops.
    deck.Deinit();
    EXPECT_EQ(sink.StatusCount(QStringLiteral("Drop frame")), 3);
    const auto v = sink.Videos();
    for (std::size_t i = 1; i < v.size(); ++i)
        EXPECT_GT(v[i].index, v[i - 1].index);
}

TEST_F(CaptureTest, CardLeavingMidCaptureIsReportedAndCanReturn)
{
    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    // Index 1 is the card listed as "Virtual Card 2", here in the 29.97 fps mode.
    ASSERT_TRUE(deck.Start(1, kMode2997, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= 3; }));
    EXPECT_NEAR(sink.Videos()[2].fps, 29.97, 0.001) << "from the stream time of 30000/1001 frames";
    // The card leaves mid-capture, and the removal status names it.
    FControl.SetPresent(1, false);
    ASSERT_TRUE(WaitUntil([&] { return sink.StatusCount(QStringLiteral("Capture card removed: Virtual Card 2")) == 1; }));
    const std::size_t after = sink.VideoCount();
    // 200 ms is about six frame periods at 29.97 fps, long enough for stray pictures to show.
    QThread::msleep(200);
    EXPECT_LE(sink.VideoCount(), after + 1) << "no pictures from a card that left";
    EXPECT_FALSE(deck.Init(1));
    EXPECT_TRUE(deck.LastError().contains(QStringLiteral("Virtual Card 2"))) << deck.LastError().toStdString();
    EXPECT_FALSE(deck.Start(1, kMode2997, 0, 0, 0));

    // Once the card is present again, the same TDeckLink starts on it and pictures flow again.
    FControl.SetPresent(1, true);
    ASSERT_TRUE(deck.Start(1, kMode2997, 0, 0, 0)) << deck.LastError().toStdString();
    const std::size_t again = sink.VideoCount();
    EXPECT_TRUE(WaitUntil([&] { return sink.VideoCount() >= again + 3; }));
}

TEST_F(CaptureTest, PreviewPaintsOnlyIntoAGivenSurface)
{
    const std::string space = FStation.Namespace().toStdString();
    std::string error;
    // A 160x120 surface with a fresh handle. Start's fifth argument names the surface to paint
    // into.
    auto surface = ingest::PreviewSurface::Create(space, ingest::PreviewSurface::NewHandle(), 160, 120, &error);
    ASSERT_TRUE(surface) << error;

    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    ASSERT_TRUE(deck.Start(0, kMode25, 0, 0, 0));  // handle 0: capture without painting
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= 3; }));
    // The sequence counts painted pictures and stays 0 while the capture runs with handle 0.
    EXPECT_EQ(surface->Sequence(), 0u);

    // A second Start on the running deck, now with the surface's handle, makes the sequence rise.
    ASSERT_TRUE(deck.Start(0, kMode25, 1, 0, surface->Handle()));
    ASSERT_TRUE(WaitUntil([&] { return surface->Sequence() >= 3; }));
    std::vector<std::uint8_t> px;
    surface->Read(px);
    // (60*160+10)*4+2 is byte 2 of the pixel at column 10 on row 60, the middle of 120 rows, at
    // four bytes per pixel.
    EXPECT_NEAR(px[(60 * 160 + 10) * 4 + 2], 191, 4) << "the first bar, 75 % white";

    // A handle without a surface: reported, and the capture goes on.
    const std::size_t before = sink.VideoCount();
    // Handle 12345 names no surface. Start still succeeds, reports "Can not Preview!" once, and
    // frames keep arriving.
    ASSERT_TRUE(deck.Start(0, kMode25, 0, 0, 12345));
    EXPECT_EQ(sink.StatusCount(QStringLiteral("Can not Preview!")), 1);
    EXPECT_TRUE(WaitUntil([&] { return sink.VideoCount() >= before + 3; }));
}

// An operator's switch reaches a card from another process.
TEST_F(CaptureTest, IngestCtlSwitchesAndListsCards)
{
    // ingest-ctl runs as a separate process from the test binary directory, so its switches reach
    // the card only through the station's shared state.
    auto ctl = [](const QStringList& args, QByteArray* out = nullptr) { return RunProgram(TestBinDir() + QStringLiteral("ingest-ctl"), args, out); };
    QByteArray out;
    ASSERT_EQ(ctl({"devices"}, &out), 0);
    EXPECT_TRUE(out.startsWith("DeckCard 0: Virtual Card 1\n  DeckFormat 0: Test 320x240 25 (320x240, 25.00 fps)\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("  DeckFormat 2: HD 1080i 50 (1920x1080, 25.00 fps)\n  DeckPixelFormat 0: 8  Bit YUV\n"
                             "  DeckPixelFormat 1: 10 Bit YUV\n  DeckAudio 0: 48000 Hz,2 Ch,16 bit\n"));
    EXPECT_TRUE(out.endsWith("DeckCard 2: Virtual Monitor 1\n  (no capture)\n")) << out.toStdString();
    // Exit code 2 means a bad command line (no card, or a value other than on or off). Exit code 1
    // means a card outside the station. ingest-ctl counts cards from 1, so its card 1 is index 0.
    EXPECT_EQ(ctl({"vcard"}), 2);
    EXPECT_EQ(ctl({"vcard", "1", "freeze", "maybe"}), 2);
    EXPECT_EQ(ctl({"vcard", "4", "freeze", "on"}), 1);

    CaptureSink sink;  // outlives the capture that writes into it
    TDeckLink deck;
    sink.Connect(deck);
    ASSERT_TRUE(deck.Start(0, kMode25, 0, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= 2; }));
    ASSERT_EQ(ctl({"vcard", "1", "freeze", "on"}), 0);
    EXPECT_TRUE(FControl.Freeze(0));
    std::size_t at = sink.VideoCount();
    ASSERT_TRUE(WaitUntil([&] { return sink.VideoCount() >= at + 3; }));
    auto v = sink.Videos();
    // Frozen from outside, the two pictures after the switch show one number.
    EXPECT_EQ(v[at + 2].number, v[at + 1].number);
    ASSERT_EQ(ctl({"vcard", "1", "status"}, &out), 0);
    EXPECT_EQ(out, "card 1: present, signal, frozen, drop 0\n");
    ASSERT_EQ(ctl({"vcard", "1", "drop", "on"}), 0);
    // "drop on" sets the counter to kDropAlways rather than to a count.
    EXPECT_EQ(FControl.DropFrames(0), capture::VirtualCardControl::kDropAlways);
    ASSERT_EQ(ctl({"vcard", "1", "signal", "off"}), 0);
    EXPECT_TRUE(FControl.NoSignal(0));
    // "leave" takes card 2 away, seen here at index 1.
    ASSERT_EQ(ctl({"vcard", "2", "leave"}), 0);
    EXPECT_FALSE(FControl.Present(1));
}

}  // namespace

// The cards' own timecode: frame numbers labelled as a timecode generator does (drop-frame skips
// labels 00 and 01 each minute but every tenth, 00 to 03 at 59.94), and bad settings refused.
TEST(VirtualCardTimecode, LabelsFramesAndRefusesBadSettings)
{
    // ";" marks drop-frame. At 30 fps, 00:01:00;02 is frame 1800 because labels 00 and 01 of
    // minute 1 are skipped. Ten minutes hold 17982 frames, which is 18000 less 2 labels in each of
    // nine minutes. At 60 fps, 00:01:00;04 is frame 3600.
    const struct {
        const char* text;
        int fps;
        std::int64_t frame;
    } cases[] = {
        {"00:00:00:00", 25, 0},    {"10:00:00:00", 25, 900000}, {"23:59:59:24", 25, 24 * 3600 * 25 - 1},
        {"00:00:59;29", 30, 1799}, {"00:01:00;02", 30, 1800},   {"00:10:00;00", 30, 17982},
        {"00:01:00;04", 60, 3600},
    };
    for (const auto& c : cases) {
        capture::Timecode tc;
        ASSERT_TRUE(capture::ParseTimecodeText(c.text, &tc)) << c.text;
        EXPECT_EQ(capture::FrameOfTimecode(tc, c.fps), c.frame) << c.text;
        // Each frame number must map back to the same labels, with the drop-frame setting taken
        // from the parsed text.
        const capture::Timecode back = capture::TimecodeOfFrame(c.frame, c.fps, tc.dropFrame);
        EXPECT_EQ(std::vector<int>({back.hours, back.minutes, back.seconds, back.frames}),
                  std::vector<int>({tc.hours, tc.minutes, tc.seconds, tc.frames}))
            << c.text;
    }
    // Frame 2160000 at 25 fps is exactly one day.
    const capture::Timecode wrapped = capture::TimecodeOfFrame(24 * 3600 * 25, 25, false);
    EXPECT_EQ(wrapped.hours + wrapped.minutes + wrapped.seconds + wrapped.frames, 0) << "a day wraps to midnight";
    // Refused: empty text, three fields, hour 24, minute 60, "-" separators and a non-digit.
    for (const char* bad : {"", "10:00:00", "24:00:00:00", "10:60:00:00", "10-00-00-00", "1a:00:00:00"}) {
        capture::Timecode tc;
        EXPECT_FALSE(capture::ParseTimecodeText(bad, &tc)) << bad;
    }
    TestStation station;
    capture::VirtualCardsConfig config;
    config.space = station.Namespace().toStdString();
    config.timecode = "sometimes";
    std::string error;
    // An unknown timecode setting is refused and quoted in the error. "clock" is accepted, and the
    // cards it set up are then removed.
    EXPECT_FALSE(capture::ConfigureVirtualCards(config, &error));
    EXPECT_NE(error.find("timecode \"sometimes\""), std::string::npos) << error;
    config.timecode = "clock";
    EXPECT_TRUE(capture::ConfigureVirtualCards(config, &error)) << error;
    capture::VirtualCardControl::Remove(config.space);
}
