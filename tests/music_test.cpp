// The generated music "demo.uni" as libmikmod plays it, and the sound-card driver.
#include <gtest/gtest.h>
#include <mikmod.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "control/gus_driver.h"
#include "control/music.h"
#include "platform/capture/session.h"
#include "platform/machine.h"
#include "test_support.h"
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

// The whole song mixed as the show mixes it: every second audible up to its ending, then
// silence to the jump back; nothing clipped, no offset (8-bit data read with the wrong sign shows as a large one).
TEST(DemoModule, MixIsAudibleUntilItsEndingAndNeverClips) {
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
    const double rms = std::sqrt(sumSquares / static_cast<double>(pcm.size()));
    EXPECT_LT(std::abs(sum / static_cast<double>(pcm.size())), rms / 20) << "offset in the mix";
    // A song that ends falls quiet once and stays so; there are no gaps before that.
    uint64_t quietFrom = 0;
    for (uint64_t second = 0; second + 1 <= frames / machine::AudioRateHz; ++second) {
        double s = 0;
        const uint64_t begin = second * machine::AudioRateHz * 2;
        for (uint64_t i = begin; i < begin + machine::AudioRateHz * 2; ++i)
            s += static_cast<double>(pcm[i]) * pcm[i];
        const double db = 20 * std::log10(std::sqrt(s / (machine::AudioRateHz * 2)) / 32768);
        if (quietFrom == 0 && db <= -35.0) quietFrom = second;
        if (quietFrom == 0 || second == quietFrom) continue;
        EXPECT_LE(db, -50.0) << "second " << second << ": sound after the ending began at " << quietFrom;
    }
    EXPECT_GE(quietFrom, 55u) << "a gap, or an ending too early for the show";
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

    capture::CaptureSession session{{.onAudio = [](const int16_t* frames, size_t count) {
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

    // The host gets an update when its interrupt returns: by the next routine, every frame
    // due at the one before has come, and none more.
    for (size_t i = 1; i < updates.size(); ++i)
        ASSERT_EQ(updates[i].frames, gusFramesDue(updates[i - 1].cycles - start))
            << "update " << i - 1 << " at cycle " << updates[i - 1].cycles;
    EXPECT_EQ(framesOut, gusFramesDue(updates.back().cycles - start));
    EXPECT_TRUE(heardSomething);
    lib = nullptr;
}

TEST(GusDriverInit, FailsWithTheReasonWhenTheMachineHasNoAudioOutput) {
    capture::CaptureSession session({.audioAvailable = false});
    {
        Library lib(&GusDriver);
        EXPECT_FALSE(lib.initialised());
        EXPECT_EQ(MikMod_errno, MMERR_OPENING_AUDIO);
        EXPECT_STRNE(MikMod_strerror(MikMod_errno), "");
        EXPECT_STRNE(gusDriverError(), "");
    }
}

// The library keeps every driver a show registered for the life of the process; each show
// must still get the one its argument chose, whatever ran before it.
TEST(MusicOpen, StartsTheDriverAskedForInEveryShowOfAProcess) {
    capture::CaptureSession session;
    for (const bool soundCard : {false, true, false, true}) {
        std::string error;
        ASSERT_TRUE(musicOpen(soundCard, musicTick, &error)) << error;
        EXPECT_EQ(md_driver, soundCard ? &GusDriver : &drv_nos) << (soundCard ? "GUS" : "NOSND");
        musicClose();
    }
}

// ---- the music against the show's pictures --------------------------------------------

// The whole show captured once for the tests below: when each scene's first picture was
// scanned out, and the sound.
struct ShowCapture {
    std::vector<std::pair<std::string, uint64_t>> cuts;  // scene, cycles
    std::vector<int16_t> pcm;                            // stereo, from playback start
};

const ShowCapture& showCapture() {
    static const ShowCapture capture = [] {
        ShowCapture c;
        testing_support::TempDir dir;
        const auto o = testing_support::runKtorv(KTORV_DATA_DIR, {"GUS", "--frame-log", dir / "log.tsv", "--wav", dir / "show.wav"});
        EXPECT_EQ(o.status, 0) << o.err;
        std::string previous;
        for (const auto& row : testing_support::readFrameLog(dir / "log.tsv")) {
            if (row.size() != 5 || row[0] == "refresh") continue;
            const std::string& scene = row[4];
            if (scene != previous && scene != "control" && scene != "titleScene")
                c.cuts.emplace_back(scene, std::stoull(row[1]));
            if (scene != "control") previous = scene;
        }
        const std::string wav = testing_support::readText(dir / "show.wav");
        if (wav.size() > 44) {
            c.pcm.resize((wav.size() - 44) / 2);
            std::memcpy(c.pcm.data(), wav.data() + 44, c.pcm.size() * 2);
        }
        return c;
    }();
    return capture;
}

// What one cell of the loaded module strikes, read from the library's own copy of the
// pattern data, in the UniMod track language: per row a byte holding the row's length
// (itself included) in its low 5 bits and its repeats less one in the top 3, then codes
// with their operands. The codes this song uses (note 1, instrument 2 and the effects 3
// to 18) take one operand byte each.
struct Strike {
    bool note = false;
    int volume = 64;  // every sample of the song has the full default volume
};

Strike cellAt(const MODULE* m, int position, int row, int channel) {
    constexpr UBYTE CodeNote = 1, CodeSetVolume = 15, LastOneByteCode = 18;
    const UBYTE* t = m->tracks[m->patterns[m->positions[position] * m->numchn + channel]];
    while (*t) {
        const int repeats = (*t >> 5) + 1;
        if (row < repeats) break;
        row -= repeats;
        t += *t & 0x1F;
    }
    Strike s;
    if (!*t) return s;
    for (const UBYTE* p = t + 1; p < t + (*t & 0x1F); p += 2) {
        EXPECT_LE(p[0], LastOneByteCode) << "a code this reading does not know";
        if (p[0] == CodeNote) s.note = true;
        if (p[0] == CodeSetVolume) s.volume = p[1];
    }
    if (!s.note) s.volume = 0;
    return s;
}

// An accent: at least four notes struck at once, one of them at full volume. Its weight
// is the sum of the struck notes' volumes.
struct RowHit {
    int notes = 0, loudest = 0, weight = 0;
};

RowHit hitAt(const MODULE* m, int position, int row) {
    RowHit h;
    for (int ch = 0; ch < m->numchn; ++ch) {
        const Strike s = cellAt(m, position, row, ch);
        if (!s.note) continue;
        ++h.notes;
        h.loudest = std::max(h.loudest, s.volume);
        h.weight += s.volume;
    }
    return h;
}
bool isAccent(const RowHit& h) { return h.notes >= 4 && h.loudest == 64; }

// The rows of the song as the show's timer paces them: the music slot is started as the
// show starts it and its routine does what the show's does (a player tick, the next period
// from the tempo, the driver update).
struct RowStart {
    int position, row;
    uint64_t soundCycles;  // when its sound begins: the call before the one that starts it
};

Library* pacedLibrary = nullptr;
int16_t pacedSlot = -1;
std::vector<std::pair<uint64_t, std::pair<int, int>>> pacedCalls;  // cycles, position and row

void pacedMusicTick() {
    pacedLibrary->tick();
    timerSetBpm(pacedSlot, static_cast<uint8_t>(pacedLibrary->module->bpm));
    MikMod_Update();
    pacedCalls.push_back({machine::nowCycles(), {pacedLibrary->module->sngpos, pacedLibrary->module->patpos}});
}

std::vector<RowStart> pacedRows(Library& lib, uint64_t untilCycles) {
    pacedLibrary = &lib;
    pacedCalls.clear();
    {
        capture::CaptureSession session;
        timerInstall();
        pacedSlot = timerAllocSlot();
        timerSetRoutine(pacedSlot, pacedMusicTick);
        lib.start();
        timerSetBpm(pacedSlot, MusicStartTempoBpm);
        timerEnable(pacedSlot);
        while (machine::nowCycles() < untilCycles) machine::idle();
        timerDisable(pacedSlot);
        timerUninstall();
    }
    pacedLibrary = nullptr;
    std::vector<RowStart> rows;
    for (size_t k = 0; k < pacedCalls.size(); ++k)
        if (k == 0 || pacedCalls[k].second != pacedCalls[k - 1].second)
            rows.push_back({pacedCalls[k].second.first, pacedCalls[k].second.second, k ? pacedCalls[k - 1].first : 0});
    return rows;
}

TEST(MusicOnTheShow, EveryCutHasAnAccentAndTheFlashTheBiggest) {
    const ShowCapture& show = showCapture();
    const std::vector<std::string> expected = {"sparksPlasmaLensScene", "tunnelScene", "backdropScene", "waveGridScene",
                                               "logoZoom", "logoFlash", "creditsScene"};
    std::vector<std::string> scenes;
    for (const auto& cut : show.cuts) scenes.push_back(cut.first);
    ASSERT_EQ(scenes, expected);

    Library lib(&drv_nos);
    ASSERT_TRUE(lib.initialised());
    ASSERT_TRUE(lib.load());
    const std::vector<RowStart> rows = pacedRows(lib, show.cuts.back().second + machine::TimerHz);
    constexpr uint64_t ReachCycles = machine::TimerHz * 30 / 1000;  // 30 ms

    std::map<std::string, int> weightAtCut;
    for (const auto& [scene, cycles] : show.cuts) {
        const RowStart* nearest = nullptr;
        for (const RowStart& r : rows)
            if (!nearest || std::llabs(static_cast<long long>(r.soundCycles - cycles)) <
                                std::llabs(static_cast<long long>(nearest->soundCycles - cycles)))
                nearest = &r;
        ASSERT_NE(nearest, nullptr);
        const long long offset = static_cast<long long>(nearest->soundCycles - cycles);
        EXPECT_LE(std::llabs(offset), static_cast<long long>(ReachCycles))
            << scene << ": the nearest row begins " << offset << " cycles from the cut";
        const RowHit hit = hitAt(lib.module, nearest->position, nearest->row);
        EXPECT_TRUE(isAccent(hit)) << scene << ": position " << nearest->position << " row " << nearest->row
                                   << " strikes " << hit.notes << " notes, the loudest at " << hit.loudest;
        weightAtCut[scene] = hit.weight;
    }
    // The flash's hit outweighs every other row of the song.
    int asBigAsTheFlash = 0;
    for (int position = 0; position < lib.module->numpos; ++position)
        for (int row = 0; row < lib.module->pattrows[lib.module->positions[position]]; ++row)
            asBigAsTheFlash += hitAt(lib.module, position, row).weight >= weightAtCut["logoFlash"];
    EXPECT_EQ(asBigAsTheFlash, 1) << "rows with a hit as big as the flash's, the flash's own included";
}

// The show ends in silence: the music has died away before the last picture, and nothing
// clicks on the way (no 10 ms step up in level, no large jump between samples).
TEST(MusicOnTheShow, EndsInSilence) {
    const std::vector<int16_t>& pcm = showCapture().pcm;
    constexpr size_t Rate = machine::AudioRateHz;
    ASSERT_GT(pcm.size(), 2 * 60 * Rate);
    auto levelDb = [&](size_t fromFrame, size_t frames) {
        double s = 0;
        for (size_t i = 2 * fromFrame; i < 2 * (fromFrame + frames); ++i) s += static_cast<double>(pcm[i]) * pcm[i];
        return s > 0 ? 20 * std::log10(std::sqrt(s / (2.0 * static_cast<double>(frames))) / 32768) : -200.0;
    };
    const size_t frames = pcm.size() / 2;
    EXPECT_LE(levelDb(frames - Rate / 20, Rate / 20), -50.0) << "the last 50 ms";

    constexpr size_t Window = Rate / 100;
    const size_t from = frames - 2 * Rate;
    double previous = levelDb(from, Window);
    for (size_t f = from + Window; f + Window <= frames; f += Window) {
        const double db = levelDb(f, Window);
        if (db > -60.0) {
            EXPECT_LE(db, previous + 3.0) << "the level rises at frame " << f;
        }
        previous = db;
    }
    int step = 0;
    for (size_t i = 2 * (from + 1); i < 2 * frames; ++i) step = std::max(step, std::abs(pcm[i] - pcm[i - 2]));
    EXPECT_LT(step, 1'024) << "a jump between samples in the last two seconds";
}

}  // namespace
