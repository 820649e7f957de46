// The live host's picture: the window, the pictures between their scan-out and their
// moment, their presentation, the keys and the screenshots. Everything here runs on the
// window's own thread (the one that made the host) but what the main line hands in.
//
// A picture goes through the colour table into the window, 4:3 and scaled as asked. A
// window is drawn on the processor into its own surface (cheap, and no GL driver loaded);
// a full screen, many times larger, goes to the graphics card when there is one. There the
// sharp scaling takes two stages: the largest whole multiple into a texture by nearest
// neighbour, then a linear scale to the window, so that every VGA row and column is shown
// at the same size.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/host_options.h"
#include "platform/live/picture_ring.h"
#include "platform/live/window_wait.h"
#include "platform/live/window_scaler.h"

namespace live {

class TimingLog;

class LiveVideo {
public:
    // What the window asks of the machine it shows, from the window's thread.
    class Controls {
    public:
        // The host time a picture scanned out at the cycle is due on screen; NotYet while
        // that is not known (the window asks again a little later).
        virtual int64_t presentNs(uint64_t cycle) = 0;
        virtual bool paused() const = 0;
        virtual void togglePause() = 0;
        virtual void stop() = 0;  // the user asked the show to end: a key, the window, a signal
        virtual bool stopSignalled() const = 0;

    protected:
        ~Controls() = default;
    };
    static constexpr int64_t NotYet = INT64_MAX;

    // Starts SDL's video; throws HostError where there is no display to show on.
    LiveVideo(machine::VideoOptions options, TimingLog& log);
    ~LiveVideo();
    LiveVideo(const LiveVideo&) = delete;
    LiveVideo& operator=(const LiveVideo&) = delete;

    // The window thread: shows pictures and reads the window's events until finish().
    void run(Controls& controls);
    void finish();

    // Main line: the mode set opens the window (and waits for it, as a mode set takes its
    // time) or hides it.
    void setMode(bool graphics);
    // Main line: the picture scanned out at the cycle. The queue has room for `waiting`
    // pictures (what the sound's lead holds); past that the oldest, overdue, gives way.
    void take(uint64_t scanOut, const uint8_t* screen, const std::array<uint8_t, machine::PaletteBytes>& dac, size_t waiting);
    // Main line: whether the picture differs from the last one taken.
    bool isNew(const uint8_t* screen, const std::array<uint8_t, machine::PaletteBytes>& dac) const;
    // The pictures whose moment passed before the window thread could show them.
    uint64_t dropped() const;

private:
    struct Sdl;
    struct Pictures;

    void applyWindow(Controls& controls, bool wanted);
    void pumpEvents(Controls& controls);
    void showPointer(bool shown);
    int64_t pointerHideNs() const;  // INT64_MAX: nothing to hide
    void presentDuePictures(Controls& controls, std::unique_lock<std::mutex>& lock);
    int64_t nextPresentNs(Controls& controls) const;
    void draw(const Picture& picture);
    void showDrawn();
    void saveScreenshot();

    machine::VideoOptions options_;
    TimingLog& log_;
    std::unique_ptr<Sdl> sdl_;
    std::unique_ptr<Pictures> pictures_;
    // Window thread. The pointer is hidden in a full screen, and in a window once it has
    // not moved for a moment, as a video player does.
    bool pointerShown_ = true;
    int64_t pointerMovedNs_ = 0;

    // Between the main line and the window thread; pictures_ is under it too.
    mutable std::mutex mutex_;
    std::condition_variable cv_;  // the main line waits here for its window
    WindowWait wait_;             // the window thread sleeps here
    uint64_t windowRequest_ = 0, windowAnswered_ = 0;
    bool windowWanted_ = false;
    bool finished_ = false;
};

}  // namespace live
