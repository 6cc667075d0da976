// Two cards running for 20 seconds at 25 and 30000/1001 frames a second: the frame count follows
// the wall clock (no drift), the audio sample count is exact and follows the broadcast cadence,
// and every picture carries the next frame number.
#include "capture_fixture.h"

#include <array>

namespace {

TEST_F(CaptureTest, ExactRatesOverTwentySeconds)
{
    struct Run {
        int card, mode;
        double rate;
        std::vector<int> cadence;  // allowed packet sizes
        CaptureSink sink;          // outlives the capture that writes into it
        TDeckLink deck;
    };
    Run runs[2] = {{0, kMode25, 25.0, {1920}, {}, {}}, {1, kMode2997, 30000.0 / 1001.0, {1601, 1602}, {}, {}}};
    using Clock = std::chrono::steady_clock;
    Clock::time_point started[2], returned[2];
    for (int i = 0; i < 2; ++i) {
        runs[i].sink.Connect(runs[i].deck);
        started[i] = Clock::now();
        ASSERT_TRUE(runs[i].deck.Start(runs[i].card, runs[i].mode, 0, 0, 0)) << runs[i].deck.LastError().toStdString();
        returned[i] = Clock::now();
    }
    QThread::sleep(20);
    for (int i = 0; i < 2; ++i) {
        Run& r = runs[i];
        // A card held back by a busy computer catches up; let it, so that load is not taken for
        // a slow clock. Only a hang runs into the time-out.
        const Clock::time_point stopAsked = Clock::now();
        const auto due = static_cast<std::size_t>(std::chrono::duration<double>(stopAsked - returned[i]).count() * r.rate);
        ASSERT_TRUE(WaitUntil([&] { return r.sink.VideoCount() >= due; }));
        r.deck.Deinit();
        const double longest = std::chrono::duration<double>(Clock::now() - started[i]).count();
        std::lock_guard<std::mutex> g(r.sink.lock);
        const std::vector<CaptureSink::Video>& v = r.sink.video;
        // Never ahead of the clock: the first frame comes at once, then one a period.
        EXPECT_LE(static_cast<double>(v.size()), std::floor(longest * r.rate) + 1 + 1) << "card " << r.card;
        // No drift: how late frames come (mostly scheduling) is the same at the end as at the
        // start; medians, so that a short stall on a loaded computer does not count.
        auto medianLateness = [&](std::size_t from) {
            std::array<double, 25> late{};
            for (std::size_t k = 0; k < late.size(); ++k)
                late[k] = v[from + k].arrival - v[0].arrival - static_cast<double>(from + k) / r.rate;
            std::nth_element(late.begin(), late.begin() + 12, late.end());
            return late[12];
        };
        ASSERT_GT(v.size(), 100u);
        EXPECT_LT(std::abs(medianLateness(v.size() - 25) - medianLateness(1)), 1 / r.rate) << "card " << r.card;

        ASSERT_EQ(r.sink.audioSamples.size(), r.sink.video.size());
        long long samples = 0;
        std::vector<int> first5;
        for (int n : r.sink.audioSamples) {
            samples += n;
            EXPECT_NE(std::find(r.cadence.begin(), r.cadence.end(), n), r.cadence.end()) << n;
            if (first5.size() < 5)
                first5.push_back(n);
        }
        const long long n = static_cast<long long>(r.sink.video.size());
        if (r.card == 0) {
            EXPECT_EQ(samples, 1920 * n);
        } else {
            EXPECT_EQ(samples, (2 * n * 48000 * 1001 + 30000) / 60000);  // 8008 every 5 frames
            EXPECT_EQ(first5, (std::vector<int>{1602, 1601, 1602, 1601, 1602}));
        }
        EXPECT_EQ(r.sink.statuses.count(QStringLiteral("AudioInfo.Size")), 0);
        for (std::size_t k = 0; k < r.sink.video.size(); ++k) {
            ASSERT_EQ(r.sink.video[k].index, static_cast<qint64>(k));
            ASSERT_EQ(r.sink.video[k].number, static_cast<long long>(k)) << "card " << r.card;
        }
    }
}

}  // namespace
