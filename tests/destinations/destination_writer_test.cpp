// The destination writer on real files: every byte lands at its position through a full queue,
// a failing disk rests and counts, and a hung disk (the stall shim preloaded by the test run)
// fails its destination without holding the producer, and gives the writer back once it answers.
#include "destination_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder whose files the shim makes hang while the control file exists. Set before any
// thread runs, as the shim reads the environment on every write.
struct StallFolder {
    fs::path dir, control;
    StallFolder()
    {
        const fs::path base = fs::temp_directory_path() / ("destination-writer-" + std::to_string(::getpid()));
        fs::create_directories(base / "stall");
        dir = fs::canonical(base / "stall");
        control = fs::canonical(base) / "hold";
        ::setenv("INGEST_STALL_DIR", dir.c_str(), 1);
        ::setenv("INGEST_STALL_WHILE", control.c_str(), 1);
    }
    ~StallFolder() { fs::remove_all(dir.parent_path()); }
    void Hold() const { std::ofstream(control).put('x'); }
    void Release() const { fs::remove(control); }
};
const StallFolder Stall;

bool ShimLoaded() { return std::getenv("LD_PRELOAD") && std::string(std::getenv("LD_PRELOAD")).find("stall_shim") != std::string::npos; }

int OpenFile(const fs::path& path, int flags = O_RDWR | O_CREAT | O_TRUNC) { return ::open(path.c_str(), flags | O_CLOEXEC, 0644); }

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::vector<uint8_t> bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Bytes that differ at every position, seeded so that rewrites show.
std::vector<uint8_t> Pattern(size_t size, uint64_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t v = (i + 1) * 0x9E3779B97F4A7C15ull + seed;
        std::memcpy(bytes.data() + i, &v, std::min<size_t>(8, size - i));
    }
    return bytes;
}

// Bounds a hang only.
template <class Pred> bool WaitFor(Pred pred, int timeoutMs = 20000)
{
    for (int waited = 0; !pred(); waited += 10) {
        if (waited > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(DestinationWriter, EveryByteLandsAtItsPositionThroughAFullQueue)
{
    const fs::path file = Stall.dir.parent_path() / "whole.bin";
    TDestinationWriter w;
    ASSERT_TRUE(w.Begin(OpenFile(file), file));
    // More than the queue holds in bytes and in writes: many small writes, then pieces of many
    // sizes past the ring's end; then a header rewritten at the start and a trailer written past
    // a gap, as muxers do.
    const size_t total = TDestinationWriter::kQueueBytes + 3 * 65536 + 12345;
    std::vector<uint8_t> expected = Pattern(total, 1);
    const size_t pieces[] = {1, 4096, 65536, 65537, 3 * 65536 + 17};
    size_t at = 0;
    for (int round = 0; at < total; ++round) {
        const size_t size = std::min(total - at, round < 3 * TDestinationWriter::kQueueWrites ? size_t(round % 7 + 1) : pieces[round % 5]);
        ASSERT_TRUE(w.Write(expected.data() + at, size, int64_t(at)));
        at += size;
    }
    const std::vector<uint8_t> header = Pattern(100, 99);
    ASSERT_TRUE(w.Write(header.data(), header.size(), 0));
    std::copy(header.begin(), header.end(), expected.begin());
    const std::vector<uint8_t> trailer = Pattern(10, 98);
    const size_t gap = 1000;
    ASSERT_TRUE(w.Write(trailer.data(), trailer.size(), int64_t(expected.size() + gap)));
    expected.resize(expected.size() + gap, 0);
    expected.insert(expected.end(), trailer.begin(), trailer.end());

    ASSERT_TRUE(w.Drain());
    EXPECT_EQ(w.Written(), int64_t(expected.size()));
    EXPECT_EQ(w.TakeErrors(), 0);
    EXPECT_FALSE(w.Stalled());
    const int fd = w.Release();
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ReadAll(file), expected) << "bytes differ";
    EXPECT_EQ(w.Fd(), -1);
}

TEST(DestinationWriter, AFailingWriteIsCountedAndTheDestinationRests)
{
    const fs::path file = Stall.dir.parent_path() / "readonly.bin";
    ::close(OpenFile(file));
    TDestinationWriter w;
    ASSERT_TRUE(w.Begin(OpenFile(file, O_RDONLY), file));
    const std::vector<uint8_t> bytes = Pattern(1000, 1);
    EXPECT_TRUE(w.Write(bytes.data(), bytes.size(), 0)) << "queued; the failure comes from the disk later";
    EXPECT_TRUE(w.Write(bytes.data(), bytes.size(), 1000));
    ASSERT_TRUE(w.Drain());
    EXPECT_EQ(w.TakeErrors(), 2) << "the failed block and the one dropped while resting";
    EXPECT_EQ(w.TakeErrors(), 0);
    EXPECT_EQ(w.LastError(), EBADF);
    EXPECT_TRUE(w.Resting());
    EXPECT_FALSE(w.Stalled()) << "a failing disk answers: it is not stalled";
    EXPECT_EQ(w.Written(), 0);
    ::close(w.Release());
}

TEST(DestinationWriter, AHungDiskFailsItsDestinationWithoutHoldingTheProducer)
{
    if (!ShimLoaded())
        GTEST_SKIP() << "needs the stall shim preloaded (the test run does it)";
    struct Released {
        ~Released() { Stall.Release(); }
    } released;
    const fs::path hung = Stall.dir / "hung.bin";
    TDestinationWriter w;
    ASSERT_TRUE(w.Begin(OpenFile(hung), hung));
    // A second writer hangs alongside; it is destroyed while hung.
    auto x = std::make_unique<TDestinationWriter>();
    const fs::path other = Stall.dir / "other.bin";
    ASSERT_TRUE(x->Begin(OpenFile(other), other));
    Stall.Hold();
    const std::vector<uint8_t> block = Pattern(65536, 2);
    ASSERT_TRUE(x->Write(block.data(), 10, 0));
    const int room = int(TDestinationWriter::kQueueBytes / block.size());
    // The queue fills behind the hung write; the producer is let go once the write is older
    // than the stall time, and nothing more is queued for the file.
    int64_t offset = 0;
    int queued = 0;
    while (w.Write(block.data(), block.size(), offset)) {
        offset += int64_t(block.size());
        ASSERT_LE(++queued, room) << "the queue is bounded";
    }
    EXPECT_EQ(queued, room);
    EXPECT_TRUE(w.Stalled());
    EXPECT_FALSE(w.Drain());
    EXPECT_FALSE(w.Write(block.data(), 10, offset));
    EXPECT_EQ(w.Written(), 0);

    // The file stays with the hung write: the next one waits until the disk answers.
    w.Abandon();
    const fs::path next = Stall.dir / "next.bin";
    const int nextFd = OpenFile(next);
    EXPECT_FALSE(w.Begin(nextFd, next));
    // A hung writer ends at once when destroyed, leaving its thread to end by itself.
    ASSERT_TRUE(WaitFor([&] { return x->Stalled(); }));
    x.reset();

    Stall.Release();
    ASSERT_TRUE(WaitFor([&] { return w.Fd() == -1; })) << "the writer closes the hung file when the disk answers";
    EXPECT_EQ(fs::file_size(hung), block.size()) << "what was written before the stall stays; the rest is dropped";
    ASSERT_TRUE(w.Begin(nextFd, next));
    EXPECT_FALSE(w.Stalled());
    ASSERT_TRUE(w.Write(block.data(), block.size(), 0));
    ASSERT_TRUE(w.Drain());
    ::close(w.Release());
    EXPECT_EQ(ReadAll(next), block);
}
