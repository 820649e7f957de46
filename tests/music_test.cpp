// The generated music "demo.uni" as libmikmod plays it, and the sound-card driver.
#include <gtest/gtest.h>
#include <mikmod.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "control/gus_driver.h"
#include "platform/capture.h"
#include "platform/machine.h"
#include "timer/timer.h"

namespace {

const std::string ModulePath = KTORV_DATA_DIR "/demo.uni";

void noPlayerTick() {}

// The tests of one process share one library, and it cannot take a registration back.
// A loader registered twice while it is the last one links to itself, so a load that
// no loader accepts would never end: register the UniMod loader only once.
void registerUniLoaderOnce() {
    char* names = MikMod_InfoLoader();
    const bool known = names && std::strstr(names, "APUN (APlayer) and UNI (MikMod)");
    MikMod_free(names);
    if (!known) MikMod_RegisterLoader(&load_uni);
}

// Drivers stay registered too, so the automatic choice would take whichever came first;
// the test names its driver by number instead.
void chooseDriver(MDRIVER* driver) {
    MikMod_RegisterDriver(driver);
    for (int ordinal = 1; MDRIVER* d = MikMod_DriverByOrdinal(ordinal); ++ordinal)
        if (d == driver) md_device = static_cast<UWORD>(ordinal);
}

// The library set up as the show sets it up, with the player tick taken out of the
// mixer so that only the test advances the song.
class Library {
public:
    explicit Library(MDRIVER* driver) {
        chooseDriver(driver);
        registerUniLoaderOnce();
        MikMod_errno = 0;
        initialised_ = MikMod_Init("") == 0;
    }
    ~Library() {
        if (module) {
            Player_Stop();
            Player_Free(module);
        }
        if (playerTick_) MikMod_RegisterPlayer(playerTick_);
        if (initialised_) MikMod_Exit();
        md_device = 0;
    }
    bool initialised() const { return initialised_; }

    // Loads and prepares the module; Player_Start then starts the output.
    bool load() {
        module = Player_Load(ModulePath.c_str(), 64, 0);
        if (!module) return false;
        module->wrap = 1;
        return true;
    }
    void start() {
        Player_Start(module);
        playerTick_ = MikMod_RegisterPlayer(noPlayerTick);
    }
    // One tick of the library's player.
    void tick() { playerTick_(); }

    MODULE* module = nullptr;

private:
    bool initialised_ = false;
    MikMod_player_t playerTick_ = nullptr;
};

// The timer period of one player tick, as the music slot programs it.
uint64_t tickCycles(int bpm) { return static_cast<uint64_t>(BpmCyclesConstant / (bpm * 50)); }

double seconds(uint64_t cycles) { return static_cast<double>(cycles) / machine::TimerHz; }

TEST(DemoModule, IsAUniModWithFourToEightChannels) {
    std::ifstream in(ModulePath, std::ios::binary);
    char id[4] = {};
    in.read(id, 4);
    ASSERT_TRUE(in) << ModulePath;
    EXPECT_EQ(std::string(id, 4), "UN04");

    Library lib(&drv_nos);
    ASSERT_TRUE(lib.initialised()) << MikMod_strerror(MikMod_errno);
    ASSERT_TRUE(lib.load()) << MikMod_strerror(MikMod_errno);
    EXPECT_GE(lib.module->numchn, 4);
    EXPECT_LE(lib.module->numchn, 8);
    EXPECT_EQ(lib.module->inittempo, 125);
    // The sustained instruments hold their notes through a sample loop, which only a
    // correctly read flag word gives them.
    int looping = 0;
    for (int s = 0; s < lib.module->numsmp; ++s) {
        const SAMPLE& sample = lib.module->samples[s];
        EXPECT_GT(sample.length, 0u) << s;
        if (sample.flags & SF_LOOP) {
            ++looping;
            EXPECT_LT(sample.loopstart, sample.loopend) << s;
            EXPECT_LE(sample.loopend, sample.length) << s;
        }
    }
    EXPECT_GE(looping, 3);
}

// The player driven tick by tick at 2 * bpm / 5 ticks a second, as the timer slot
// drives it, with the loop flag off: the song must come round by its own jump.
TEST(DemoModule, PlaysAtLeastSeventySecondsThenStartsOverAtItsTempo) {
    Library lib(&drv_nos);
    ASSERT_TRUE(lib.initialised());
    ASSERT_TRUE(lib.load());
    lib.module->wrap = 0;
    lib.start();

    const int firstTempo = lib.module->bpm;
    std::set<int> tempos = {firstTempo};
    uint64_t cycles = 0;
    uint64_t loopCycles = 0;
    int position = lib.module->sngpos;
    int bpm = firstTempo;
    while (cycles < tickCycles(125) * 50 * 300 && loopCycles == 0) {
        cycles += tickCycles(bpm);
        lib.tick();
        ASSERT_LT(lib.module->sngpos, lib.module->numpos) << "the song ran off its end";
        if (lib.module->sngpos < position) loopCycles = cycles;
        position = lib.module->sngpos;
        bpm = lib.module->bpm;
        tempos.insert(bpm);
    }
    ASSERT_NE(loopCycles, 0u) << "no jump back within 5 minutes";
    EXPECT_GE(seconds(loopCycles), 70.0);
    EXPECT_GE(tempos.size(), 2u) << "no tempo change";
    EXPECT_EQ(position, 0) << "the song starts over from its first position";

    // Round again: the first position plays at the first tempo, then the song goes on.
    const uint64_t again = cycles;
    while (seconds(cycles - again) < 10.0) {
        cycles += tickCycles(bpm);
        lib.tick();
        bpm = lib.module->bpm;
        if (lib.module->sngpos == 0) {
            EXPECT_EQ(bpm, firstTempo);
        }
    }
    EXPECT_GT(lib.module->sngpos, 0);
}

// The whole song mixed as the show mixes it: every second audible, nothing clipped,
// no offset (8-bit data read with the wrong sign shows as a large one).
TEST(DemoModule, MixIsAudibleThroughoutAndNeverClips) {
    Library lib(&drv_nos);
    ASSERT_TRUE(lib.initialised());
    ASSERT_TRUE(lib.load());
    lib.start();

    std::vector<int16_t> pcm;
    uint64_t cycles = 0;
    uint64_t frames = 0;
    int bpm = lib.module->bpm;
    int position = 0;
    while (true) {
        cycles += tickCycles(bpm);
        lib.tick();
        if (lib.module->sngpos < position) break;
        position = lib.module->sngpos;
        bpm = lib.module->bpm;
        const uint64_t due = cycles * machine::AudioRateHz / machine::TimerHz;
        pcm.resize(due * 2);
        VC_WriteBytes(reinterpret_cast<SBYTE*>(pcm.data() + frames * 2),
                      static_cast<ULONG>((due - frames) * 4));
        frames = due;
    }
    ASSERT_GT(frames, uint64_t{70} * machine::AudioRateHz);

    double sum = 0, sumSquares = 0;
    int clipped = 0;
    for (int16_t v : pcm) {
        sum += v;
        sumSquares += static_cast<double>(v) * v;
        clipped += v == 32767 || v == -32768;
    }
    EXPECT_EQ(clipped, 0);
    const double rms = std::sqrt(sumSquares / pcm.size());
    EXPECT_LT(std::abs(sum / pcm.size()), rms / 20) << "offset in the mix";
    for (uint64_t second = 0; second + 1 <= frames / machine::AudioRateHz; ++second) {
        double s = 0;
        const uint64_t begin = second * machine::AudioRateHz * 2;
        for (uint64_t i = begin; i < begin + machine::AudioRateHz * 2; ++i)
            s += static_cast<double>(pcm[i]) * pcm[i];
        const double db = 20 * std::log10(std::sqrt(s / (machine::AudioRateHz * 2)) / 32768);
        EXPECT_GT(db, -35.0) << "second " << second;
    }
}

TEST(GusFramesDue, CountsWholeFramesOfTheCycles) {
    struct Case {
        uint64_t cycles, frames;
    };
    constexpr Case cases[] = {
        {0, 0},
        {27, 0},                // 27 cycles are 0.998 of a frame
        {28, 1},
        {23'863, 881},          // one tick at 125 bpm: 881.95 frames
        {2 * 23'863, 1'763},    // two ticks hold a frame more than twice one
        {1'193'181, 44'100},
        {1'193'181ull * 86'400, 44'100ull * 86'400},
    };
    for (auto c : cases) EXPECT_EQ(gusFramesDue(c.cycles), c.frames) << c.cycles;
}

// The driver in the show's place: a timer slot runs the player tick and the library's
// update at uneven intervals; after every update the frames handed to the machine are
// exactly those of the cycles since playback started.
class GusOnCapture : public ::testing::Test {
protected:
    static inline uint64_t framesOut = 0;
    static inline bool heardSomething = false;
    static inline Library* lib = nullptr;
    static inline int16_t slot = -1;
    struct Update {
        uint64_t cycles, frames;
    };
    static inline std::vector<Update> updates;

    static void musicRoutine() {
        static constexpr int32_t Periods[] = {23'863, 7'919, 30'011, 1'031, 65'521, 12'347};
        lib->tick();
        MikMod_Update();
        updates.push_back({machine::nowCycles(), framesOut});
        timerSetPeriod(slot, Periods[updates.size() % std::size(Periods)]);
    }

    machine::CaptureSession session{{.onAudio = [](const int16_t* frames, size_t count) {
        framesOut += count;
        for (size_t i = 0; i < count * 2; ++i) heardSomething |= frames[i] != 0;
    }}};
    void SetUp() override {
        framesOut = 0;
        heardSomething = false;
        updates.clear();
    }
};

TEST_F(GusOnCapture, WritesExactlyTheFramesOfTheElapsedCycles) {
    Library library(&GusDriver);
    lib = &library;
    ASSERT_TRUE(library.initialised()) << MikMod_strerror(MikMod_errno) << ": " << gusDriverError();
    EXPECT_STREQ(gusDriverError(), "");
    ASSERT_TRUE(library.load());

    timerInstall();
    slot = timerAllocSlot();
    timerSetRoutine(slot, musicRoutine);
    timerSetBpm(slot, 125);
    // Playback starts well after cycle 0, so a count from the machine's start shows.
    while (machine::nowCycles() < 100'003) machine::idle();
    const uint64_t start = machine::nowCycles();
    library.start();
    timerEnable(slot);
    while (updates.size() < 300) machine::idle();
    timerDisable(slot);
    timerUninstall();

    for (size_t i = 0; i < updates.size(); ++i)
        ASSERT_EQ(updates[i].frames, gusFramesDue(updates[i].cycles - start))
            << "update " << i << " at cycle " << updates[i].cycles;
    EXPECT_TRUE(heardSomething);
    lib = nullptr;
}

TEST(GusDriverInit, FailsWithTheReasonWhenTheMachineHasNoAudioOutput) {
    machine::CaptureSession session({.audioAvailable = false});
    {
        Library lib(&GusDriver);
        EXPECT_FALSE(lib.initialised());
        EXPECT_EQ(MikMod_errno, MMERR_OPENING_AUDIO);
        EXPECT_STRNE(MikMod_strerror(MikMod_errno), "");
        EXPECT_STRNE(gusDriverError(), "");
    }
}

}  // namespace
