/*
 * Wraps each call of the page's Module.ktorvHost as a plain C++ function. Every call is one EM_JS
 * import: cycles, counts and refresh numbers are turned into doubles on the way, and the screen,
 * palette and sound cross as HEAPU8 or HEAP16 subarrays, which are views onto the wasm memory
 * rather than copies. Only wait suspends the main line, through Asyncify; the other imports return
 * at once.
 */
#include "platform/web/page_calls.h"

#include <emscripten.h>

#include "platform/web/crc32.h"

namespace web::page {
namespace {

EM_JS(double, jsPaceMs, (double cycle), { return Module.ktorvHost.paceMs(cycle); });
// The one Asyncify import: the main line unwinds to the page's event loop here.
EM_JS(void, jsWait, (double ms), {
    return Asyncify.handleSleep(function(wakeUp) { Module.ktorvHost.wait(ms, wakeUp); });
});
// The CRCs arrive in JavaScript as signed 32-bit numbers, and >>> 0 reads them back as unsigned,
// so a CRC with its top bit set matches the frame log's value.
EM_JS(void, jsPicture,
      (double number, double cycle, const uint8_t* screen, uint32_t screenBytes, const uint8_t* palette,
       uint32_t paletteBytes, uint32_t screenCrc, uint32_t paletteCrc, const char* scene),
      {
          Module.ktorvHost.picture(number, cycle, HEAPU8.subarray(screen, screen + screenBytes),
                                   HEAPU8.subarray(palette, palette + paletteBytes), screenCrc >>> 0,
                                   paletteCrc >>> 0, UTF8ToString(scene));
      });
EM_JS(int, jsAudioOpen, (), { return Module.ktorvHost.audioOpen() ? 1 : 0; });
// frames is a byte address, and >> 1 turns it into an index into HEAP16; frameCount * 2 covers
// both channels of each stereo frame, so 240 frames span 480 int16 entries.
EM_JS(void, jsAudio, (const int16_t* frames, double frameCount, double cycle), {
    Module.ktorvHost.audio(HEAP16.subarray(frames >> 1, (frames >> 1) + frameCount * 2), cycle);
});
EM_JS(void, jsAudioClose, (), { Module.ktorvHost.audioClose(); });
EM_JS(double, jsNowMs, (), { return performance.now(); });

}  // namespace

double paceMs(uint64_t cycle) { return jsPaceMs(static_cast<double>(cycle)); }
void wait(double ms) { jsWait(ms); }

void picture(uint64_t number, uint64_t cycle, std::span<const uint8_t, machine::VisibleBytes> screen,
             std::span<const uint8_t, machine::PaletteBytes> palette, const char* scene) {
    // The CRCs are taken here, on the copy WebHost::refresh made, so the page receives the same
    // numbers the frame log records.
    jsPicture(static_cast<double>(number), static_cast<double>(cycle), screen.data(), machine::VisibleBytes, palette.data(),
              machine::PaletteBytes, crc32(screen), crc32(palette), scene);
}

bool audioOpen() { return jsAudioOpen() != 0; }
void audio(std::span<const int16_t> samples, uint64_t cycle) {
    // Halving turns interleaved samples into stereo frames, so 1764 samples become 882 frames,
    // which jsAudio doubles back.
    jsAudio(samples.data(), static_cast<double>(samples.size() / 2), static_cast<double>(cycle));
}
void audioClose() { jsAudioClose(); }
double nowMs() { return jsNowMs(); }

}  // namespace web::page
