/*
 * Declares the audio-processing side: the set-up record, the per-block ProcessData with its buses,
 * event lists, parameter-change queues and transport ProcessContext, and the IAudioProcessor
 * interface a host drives. The host-side lists are themselves interfaces: ProcessData holds
 * pointers to IEventList and IParameterChanges, whose entries are read one at a time into plain
 * Event records or through IParamValueQueue. Every record a host reads or writes has its size and
 * field offsets pinned by static_asserts, and the alignment padding they expose is part of the
 * contract.
 */
#pragma once
// The audio processor: set-up records, the block a host hands over (buses,
// events, parameter changes, its transport context) and the processor's own
// interface.
#include <cstddef>
#include <cstdint>

#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst::vst3 {

enum SymbolicSampleSizes : std::int32_t { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : std::int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
inline constexpr std::uint32_t kNoTail = 0;
// The two named ends of getTailSamples' uint32 range: 0 and the largest uint32, 0xFFFFFFFF.
inline constexpr std::uint32_t kInfiniteTail = 0xFFFFFFFF;
// Arrangements are bit masks: kStereo is the left and right bits together (1 | 2 = 3), and kMono
// is the single bit 19 (524288), sharing no bit with either.
inline constexpr SpeakerArrangement kSpeakerL = 1, kSpeakerR = 2, kStereo = 3, kMono = SpeakerArrangement{1} << 19;

struct ProcessSetup {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t maxSamplesPerBlock;
    SampleRate sampleRate;
};
// Three int32 fields end at 12, so 4 padding bytes put the double sampleRate at 16 and make the
// record 24 bytes.
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);

// The two pointer members share offset 16 and the record carries no tag, so which sample width is
// present has to come from outside it, such as ProcessData's symbolicSampleSize.
struct AudioBusBuffers {
    std::int32_t numChannels;
    std::uint64_t silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};
// numChannels at 0 is followed by 4 padding bytes so that the 64-bit silenceFlags lands at 8.
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && offsetof(AudioBusBuffers, channelBuffers32) == 16);

struct Chord {
    std::uint8_t keyNote;
    std::uint8_t rootNote;
    std::int16_t chordMask;
};
struct FrameRate {
    std::uint32_t framesPerSecond;
    std::uint32_t flags;
};

struct ProcessContext {
    enum StatesAndFlags : std::uint32_t {
        kPlaying = 1u << 1, kCycleActive = 1u << 2, kRecording = 1u << 3, kSystemTimeValid = 1u << 8,
        kProjectTimeMusicValid = 1u << 9, kTempoValid = 1u << 10, kBarPositionValid = 1u << 11,
        kCycleValid = 1u << 12, kTimeSigValid = 1u << 13, kSmpteValid = 1u << 14, kClockValid = 1u << 15,
        kContTimeValid = 1u << 17, kChordValid = 1u << 18,
    };
    std::uint32_t state;
    double sampleRate;
    TSamples projectTimeSamples;
    std::int64_t systemTime;
    TSamples continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    Chord chord;
    std::int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    std::int32_t samplesToNextClock;
};
// state (4 bytes) is padded so that sampleRate lands at 8. Nine 8-byte fields run to 80, the two
// time-signature int32 fields to 88, Chord's 1 + 1 + 2 bytes to 92, smpteOffsetSubframes to 96,
// the 8-byte FrameRate to 104 and samplesToNextClock to 108. Four trailing bytes round the size up
// to 112 for 8-byte alignment.
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
static_assert(offsetof(ProcessContext, sampleRate) == 8 && offsetof(ProcessContext, projectTimeSamples) == 16 &&
              offsetof(ProcessContext, systemTime) == 24 && offsetof(ProcessContext, continousTimeSamples) == 32 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, barPositionMusic) == 48 &&
              offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64 &&
              offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80 &&
              offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

// [section] events: the whole union, so a host's 48-byte copy stays inside the record

struct NoteOnEvent {
    std::int16_t channel;
    std::int16_t pitch;
    float tuning;
    float velocity;
    std::int32_t length;
    std::int32_t noteId;
};
struct NoteOffEvent {
    std::int16_t channel;
    std::int16_t pitch;
    float velocity;
    std::int32_t noteId;
    float tuning;
};
// The record holds only a byte count, a type and a pointer; the bytes themselves are not inside
// the 48-byte Event.
struct DataEvent {
    std::uint32_t size;
    std::uint32_t type;
    const std::uint8_t* bytes;
};
struct PolyPressureEvent {
    std::int16_t channel;
    std::int16_t pitch;
    float pressure;
    std::int32_t noteId;
};
struct NoteExpressionValueEvent {
    std::uint32_t typeId;
    std::int32_t noteId;
    double value;
};
struct NoteExpressionTextEvent {
    std::uint32_t typeId;
    std::int32_t noteId;
    std::uint32_t textLen;
    const char16* text;
};
struct ChordEvent {
    std::int16_t root;
    std::int16_t bassNote;
    std::int16_t mask;
    std::uint16_t textLen;
    const char16* text;
};
struct ScaleEvent {
    std::int16_t root;
    std::int16_t mask;
    std::uint16_t textLen;
    const char16* text;
};
struct LegacyMIDICCOutEvent {
    std::uint8_t controlNumber;
    std::int8_t channel;
    std::int8_t value;
    std::int8_t value2;
};
// Each member fits the 24 bytes left after Event's 24-byte header. NoteExpressionTextEvent is the
// largest (12 bytes of fields, 4 of padding and an 8-byte pointer), so it sets the union's size.
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(DataEvent) == 16 &&
              sizeof(PolyPressureEvent) == 12 && sizeof(NoteExpressionValueEvent) == 16 &&
              sizeof(NoteExpressionTextEvent) == 24 && sizeof(ChordEvent) == 16 && sizeof(ScaleEvent) == 16 &&
              sizeof(LegacyMIDICCOutEvent) == 4);
static_assert(offsetof(NoteOnEvent, velocity) == 8 && offsetof(NoteOnEvent, noteId) == 16 &&
              offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, tuning) == 12 &&
              offsetof(NoteExpressionTextEvent, text) == 16 && offsetof(ChordEvent, text) == 8 &&
              offsetof(ScaleEvent, text) == 8);

// A tagged record: type holds an EventTypes value naming which union member is filled.
struct Event {
    enum EventFlags : std::uint16_t { kIsLive = 1 };
    enum EventTypes : std::uint16_t {
        kNoteOnEvent = 0, kNoteOffEvent = 1, kDataEvent = 2, kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4, kNoteExpressionTextEvent = 5, kChordEvent = 6, kScaleEvent = 7,
        // 65535 is the largest value the uint16 type field can hold.
        kLegacyMIDICCOutEvent = 65535,
    };
    std::int32_t busIndex;
    std::int32_t sampleOffset;
    double ppqPosition;
    std::uint16_t flags;
    std::uint16_t type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};
// busIndex, sampleOffset, ppqPosition, flags and type take 20 bytes. The union's pointer and
// double members need 8-byte alignment, so it starts at 24, and 24 more bytes give 48.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
static_assert(offsetof(Event, sampleOffset) == 4 && offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
              offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);

class IEventList : public FUnknown {
public:
    virtual std::int32_t getEventCount() = 0;
    // The caller supplies the Event, and it must be a full 48-byte record because the whole union
    // may be written into it.
    virtual tresult getEvent(std::int32_t index, Event* e) = 0;
    virtual tresult addEvent(Event* e) = 0;
};
inline constexpr Tuid IEventList_iid = tuid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual std::int32_t getPointCount() = 0;
    virtual tresult getPoint(std::int32_t index, std::int32_t* sample_offset, ParamValue* value) = 0;
    virtual tresult addPoint(std::int32_t sample_offset, ParamValue value, std::int32_t* index) = 0;
};
inline constexpr Tuid IParamValueQueue_iid = tuid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

class IParameterChanges : public FUnknown {
public:
    virtual std::int32_t getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(std::int32_t index) = 0;
    // The ParamID comes by pointer, following the rule in base.hpp that a published reference
    // parameter is a pointer here; index is an out value.
    virtual IParamValueQueue* addParameterData(const ParamID* id, std::int32_t* index) = 0;
};
inline constexpr Tuid IParameterChanges_iid = tuid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

struct ProcessData {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t numSamples;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
// Five int32 fields end at 20, 4 padding bytes align the first pointer at 24, and seven 8-byte
// pointers run to 80.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numOutputs) == 16 &&
              offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 && offsetof(ProcessData, outputParameterChanges) == 48 &&
              offsetof(ProcessData, inputEvents) == 56 && offsetof(ProcessData, outputEvents) == 64 &&
              offsetof(ProcessData, processContext) == 72);

// Its own eight methods take slots 3 to 10, from setBusArrangements to getTailSamples. Each
// arrangement array is passed as a pointer with its count beside it.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, std::int32_t num_ins, SpeakerArrangement* outputs,
                                       std::int32_t num_outs) = 0;
    virtual tresult getBusArrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) = 0;
    virtual tresult canProcessSampleSize(std::int32_t symbolic_sample_size) = 0;
    virtual std::uint32_t getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData* data) = 0;
    virtual std::uint32_t getTailSamples() = 0;
};
inline constexpr Tuid IAudioProcessor_iid = tuid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

class IProcessContextRequirements : public FUnknown {
public:
    // kNeedTempo is bit 6, value 64, and it is the only requirement bit named here.
    enum Flags : std::uint32_t { kNeedTempo = 1u << 6 };
    virtual std::uint32_t getProcessContextRequirements() = 0;
};
inline constexpr Tuid IProcessContextRequirements_iid = tuid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

}  // namespace tarnvik_vst::vst3
