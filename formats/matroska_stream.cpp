#include "formats/matroska_stream.h"

#include <bit>
#include <string_view>

namespace formats {
namespace {

using Bytes = std::vector<uint8_t>;

// The elements used, by their EBML IDs as written: the length marker bits included.
enum : uint32_t {
    EbmlHeader = 0x1A45'DFA3,
    EbmlVersion = 0x4286,
    EbmlReadVersion = 0x42F7,
    EbmlMaxIdLength = 0x42F2,
    EbmlMaxSizeLength = 0x42F3,
    DocType = 0x4282,
    DocTypeVersion = 0x4287,
    DocTypeReadVersion = 0x4285,
    Segment = 0x1853'8067,
    Info = 0x1549'A966,
    TimestampScale = 0x2A'D7B1,
    MuxingApp = 0x4D80,
    WritingApp = 0x5741,
    Tracks = 0x1654'AE6B,
    TrackEntry = 0xAE,
    TrackNumber = 0xD7,
    TrackUid = 0x73C5,
    TrackType = 0x83,
    FlagLacing = 0x9C,
    CodecId = 0x86,
    Video = 0xE0,
    PixelWidth = 0xB0,
    PixelHeight = 0xBA,
    ColourSpace = 0x2E'B524,
    Audio = 0xE1,
    SamplingFrequency = 0xB5,
    Channels = 0x9F,
    BitDepth = 0x6264,
    Cluster = 0x1F43'B675,
    ClusterTimestamp = 0xE7,
    SimpleBlock = 0xA3,
    DefaultDuration = 0x23'E383,
};

enum : uint8_t { TrackTypeVideo = 1, TrackTypeAudio = 2 };

// Every size and every number takes 8 bytes after its marker, so that a block's header
// has one length whatever its values.
constexpr size_t SizeBytes = 1 + 7;
constexpr size_t NumberBytes = 1 + 8;

void putId(Bytes& b, uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0) b.push_back(static_cast<uint8_t>(id >> shift));
}

// A marker byte 0x01 says 7 bytes follow, big-endian.
void putSize(Bytes& b, uint64_t size) {
    b.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(size >> shift));
}

void putBigEndian(Bytes& b, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(value >> shift));
}

void putUint(Bytes& b, uint32_t id, uint64_t value) {
    putId(b, id);
    b.push_back(0x88);  // 8 bytes follow
    putBigEndian(b, value);
}

void putFloat(Bytes& b, uint32_t id, double value) {
    putId(b, id);
    b.push_back(0x88);
    putBigEndian(b, std::bit_cast<uint64_t>(value));
}

void putBytes(Bytes& b, uint32_t id, std::string_view bytes) {
    putId(b, id);
    putSize(b, bytes.size());
    b.insert(b.end(), bytes.begin(), bytes.end());
}

void putMaster(Bytes& b, uint32_t id, const Bytes& children) {
    putId(b, id);
    putSize(b, children.size());
    b.insert(b.end(), children.begin(), children.end());
}

}  // namespace

std::vector<uint8_t> matroskaHeader(const MatroskaTracks& t) {
    Bytes ebml, info, video, videoTrack, audio, audioTrack, tracks, out;
    putUint(ebml, EbmlVersion, 1);
    putUint(ebml, EbmlReadVersion, 1);
    putUint(ebml, EbmlMaxIdLength, 4);
    putUint(ebml, EbmlMaxSizeLength, 8);
    putBytes(ebml, DocType, "matroska");
    putUint(ebml, DocTypeVersion, 2);
    putUint(ebml, DocTypeReadVersion, 2);
    putMaster(out, EbmlHeader, ebml);
    // The segment runs to the end of the stream: its size is "unknown", all ones.
    putId(out, Segment);
    out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    putUint(info, TimestampScale, 1);  // nanoseconds
    putBytes(info, MuxingApp, "ktorv");
    putBytes(info, WritingApp, "ktorv");
    putMaster(out, Info, info);

    const auto videoNumber = static_cast<uint8_t>(MatroskaTrack::Video);
    putUint(video, PixelWidth, t.pictureWidth);
    putUint(video, PixelHeight, t.pictureHeight);
    putBytes(video, ColourSpace, std::string_view("BGR\0", 4));  // ffmpeg's bgr0
    putUint(videoTrack, TrackNumber, videoNumber);
    putUint(videoTrack, TrackUid, videoNumber);
    putUint(videoTrack, TrackType, TrackTypeVideo);
    putUint(videoTrack, FlagLacing, 0);
    putUint(videoTrack, DefaultDuration, t.pictureDurationNs);
    putBytes(videoTrack, CodecId, "V_UNCOMPRESSED");
    putMaster(videoTrack, Video, video);
    putMaster(tracks, TrackEntry, videoTrack);

    const auto audioNumber = static_cast<uint8_t>(MatroskaTrack::Audio);
    putFloat(audio, SamplingFrequency, t.sampleRateHz);
    putUint(audio, Channels, t.channels);
    putUint(audio, BitDepth, 16);
    putUint(audioTrack, TrackNumber, audioNumber);
    putUint(audioTrack, TrackUid, audioNumber);
    putUint(audioTrack, TrackType, TrackTypeAudio);
    putUint(audioTrack, FlagLacing, 0);
    putBytes(audioTrack, CodecId, "A_PCM/INT/LIT");
    putMaster(audioTrack, Audio, audio);
    putMaster(tracks, TrackEntry, audioTrack);
    putMaster(out, Tracks, tracks);
    return out;
}

void matroskaBlockHeader(std::vector<uint8_t>& out, MatroskaTrack track, uint64_t timeNs, size_t payloadBytes) {
    // The block: its track, its time relative to the cluster's (0) and its flags, then the payload.
    const uint64_t blockBytes = 4 + uint64_t{payloadBytes};
    const uint64_t clusterBytes = (1 + NumberBytes) + (1 + SizeBytes + blockBytes);
    out.clear();
    putId(out, Cluster);
    putSize(out, clusterBytes);
    putUint(out, ClusterTimestamp, timeNs);
    putId(out, SimpleBlock);
    putSize(out, blockBytes);
    // The track number as a one-byte EBML number; every block stands alone (a key frame).
    out.insert(out.end(), {static_cast<uint8_t>(0x80 | static_cast<uint8_t>(track)), 0, 0, 0x80});
}

}  // namespace formats
