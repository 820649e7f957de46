// The DOS machine the show runs on, in the machine's own words.
//
//   video memory   A000:0000, a 64 KiB window; the first 64,000 bytes are the picture
//   ports          3C7h/3C8h/3C9h colour table (DAC), 3DAh input status (bit 3: retrace),
//                  40h/43h interval timer channel 0, 20h interrupt controller (EOI)
//   BIOS           int 10h function 00h: set video mode (13h, 03h)
//   vectors        08h (IRQ 0, the timer) and 1Ch (the BIOS user tick)
//   DOS            command tail, whole-file reads, console output
//
// Everything under src/ sees the machine only through this header. Two hosts stand
// behind it: the live host (an SDL window, the steady clock, interrupts on a thread of
// their own) and the capture host (virtual time, interrupts delivered on the main thread
// while the main line waits). Time crosses this seam as timer input cycles since start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace machine {

inline constexpr uint32_t TimerHz = 1'193'181;            // 8253 input clock
inline constexpr uint64_t DotClockHz = 25'175'000;        // VGA dot clock of mode 13h
inline constexpr uint64_t DotsPerLine = 800;
inline constexpr uint64_t LinesPerFrame = 449;
inline constexpr uint64_t DotsPerFrame = DotsPerLine * LinesPerFrame;  // 359,200
inline constexpr uint64_t RetraceLines = 2;               // bit 3 of 3DAh is set this long
inline constexpr uint64_t ScanOutDelayLines = 37;         // retrace start to next picture
inline constexpr uint32_t PitPeriodicCount = 65'536;      // count 0 means 65,536 cycles

inline constexpr size_t VideoWindowBytes = 65'536;
inline constexpr size_t VisibleBytes = 64'000;
inline constexpr int ScreenWidth = 320;
inline constexpr int ScreenHeight = 200;
inline constexpr size_t PaletteBytes = 256 * 3;  // the colour table: red, green, blue per colour

// I/O ports the show uses.
inline constexpr uint16_t PortPicCommand = 0x20;
inline constexpr uint16_t PortPitChannel0 = 0x40;
inline constexpr uint16_t PortPitControl = 0x43;
inline constexpr uint16_t PortDacReadIndex = 0x3C7;
inline constexpr uint16_t PortDacWriteIndex = 0x3C8;
inline constexpr uint16_t PortDacData = 0x3C9;
inline constexpr uint16_t PortInputStatus = 0x3DA;
inline constexpr uint8_t InputStatusRetrace = 0b0000'1000;
inline constexpr uint8_t PicEndOfInterrupt = 0x20;

inline constexpr uint8_t VectorTimer = 0x08;
inline constexpr uint8_t VectorUserTick = 0x1C;

inline constexpr uint8_t ModeText = 0x03;
inline constexpr uint8_t ModeGraphics = 0x13;

using VideoMemory = std::array<uint8_t, VideoWindowBytes>;
using InterruptHandler = void (*)();

// Display memory at A000h. It outlives every host, like the card itself.
VideoMemory& videoMemory();

// Port I/O.
void outPort(uint16_t port, uint8_t value);
uint8_t inPort(uint16_t port);

// BIOS int 10h, function 00h: clears display memory; mode 13h loads the default
// 256-colour table.
void biosSetVideoMode(uint8_t mode);

// Interrupt vectors. The handler behind 08h at start is the system's own: it keeps the
// DOS clock, calls 1Ch and acknowledges the interrupt controller.
InterruptHandler getVector(uint8_t vector);
void setVector(uint8_t vector, InterruptHandler handler);

// cli / sti. On the live host the main line's cli also waits for a running interrupt
// handler to finish, which is the guarantee one CPU gave.
void disableInterrupts();
void enableInterrupts();

// What a busy-wait does each time round its loop: nothing can change until the next
// retrace edge, scan-out or interrupt, so the host sleeps (live) or moves virtual time
// (capture) to it. May end the show early (window closed, signal): see Stop.
void idle();

// The cycle count now: on the main line the time the main line has reached, inside an
// interrupt handler the time the interrupt fell due.
uint64_t nowCycles();

// DOS clock: system ticks counted by the system's timer handler since start.
uint32_t dosClockTicks();

// DOS services.
std::string commandTail();                 // what followed the program name
void consoleWrite(std::string_view text);  // console output, through standard output
// Why the program could not go on, as one line on standard error after the program's
// name; the console lines stay as they were for whoever reads them.
void errorLine(std::string_view reason);
// Reads the whole file into dst (at most capacity bytes); the size read, or nothing when
// the file cannot be opened or read (errno then says why). The file is found as filePath
// finds it.
std::optional<size_t> readWholeFile(const char* name, uint8_t* dst, size_t capacity);
// The path a file of the show is opened by, for a library that opens it itself: the name,
// in the current directory. The installed program reads a file that the current directory
// does not have from its data directory, as DOS's APPEND let programs find their files.
std::string filePath(const char* name);

// The sound card role: 44,100 Hz signed 16-bit stereo, interleaved.
inline constexpr uint32_t AudioRateHz = 44'100;
// Opens the host's audio output; false (with a reason in *error) when there is none.
bool audioOpen(std::string* error);
// Sound mixed up to `cycle` (the driver's update runs at it). An update written in parts at
// one cycle from a timer interrupt reaches the host whole, once the interrupt returns.
void audioWrite(const int16_t* frames, size_t frameCount, uint64_t cycle);
void audioClose();

// Which scene of the show runs now (one of the routines in the show's scene list, or
// its name for the work between them); the hosts record it with each refresh.
void setScene(const char* routine);

// Thrown out of idle() when the user ends the show early (window closed, Esc, SIGINT,
// SIGTERM). The main line catches it and goes through its normal shut-down order. Scenes
// hold no resources, so unwinding through them gives nothing up.
struct Stop {};

// A scene of the show as the hosts name it: the routine that runs it (the frame log's and
// the progress line's name) and the word that starts a show there (--from), or nullptr
// where a show cannot start.
struct SceneName {
    const char* routine;
    const char* from;
};

// What the show tells the machine about itself. needsDisplay tells from the command tail
// whether the show will open the display at all (the usage lines need none); refreshes is
// the whole show's length in refreshes, for the progress of a recording.
using ShowMain = int (*)();
using NeedsDisplay = bool (*)(const std::string& tail);
struct Show {
    ShowMain main;
    NeedsDisplay needsDisplay;
    std::span<const SceneName> scenes;
    uint64_t refreshes;
};

// The entry point: chooses and builds the host from the command line, runs the show on
// it and returns the process exit status.
int run(int argc, char** argv, const Show& show);

}  // namespace machine
