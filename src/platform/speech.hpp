#pragma once
// On-device speech recognition and the microphone. Audio never leaves the
// machine: a recogniser runs here on a model installed for its language.
//
// A recognition task reads one request: audio is appended to the request from
// the audio thread, then end_audio() tells the task that nothing more comes,
// after which it delivers one final result. Partial results may come before.
// Results arrive on the recogniser's own thread; callers post them onward.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace tessel::platform {

enum class Authorization { not_determined, denied, restricted, authorized };

// What a recogniser's failure means for the session that runs it.
enum class RecognitionFailure {
    retry,                  // a passing failure: start the task again
    on_device_unavailable,  // the recogniser cannot run here now
    audio,                  // the audio reaching the recogniser failed
    other,                  // anything unexplained
};

struct RecognitionResult {
    std::optional<std::string> text;  // the best transcription so far, when a result came
    bool final = false;               // the text of this task will not change any more
    std::optional<RecognitionFailure> error;
};

using ResultHandler = std::function<void(RecognitionResult)>;

// Audio in one request: 16-bit signed samples in the engine's input format.
class SpeechRequest {
public:
    virtual ~SpeechRequest() = default;
    virtual void append(std::span<const std::int16_t> samples) = 0;
    virtual void end_audio() = 0;
};

class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // No result arrives after cancel() returns.
    virtual void cancel() = 0;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual std::string locale() const = 0;
    // Whether it can recognise right now (its model can be read).
    virtual bool is_available() const = 0;
    virtual std::shared_ptr<SpeechRequest> make_request() = 0;
    // Starts reading the request; the handler runs on the recogniser's thread.
    virtual std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<SpeechRequest> request, ResultHandler handler) = 0;
};

struct AudioFormat {
    double sample_rate = 0;
    unsigned channels = 0;
};

// Called on the audio thread for every buffer of microphone input.
using AudioTap = std::function<void(std::span<const std::int16_t>)>;

class AudioEngine {
public:
    virtual ~AudioEngine() = default;
    // The microphone input's format; a rate of 0 or no channels: no input.
    virtual AudioFormat input_format() = 0;
    // Installs the tap and starts the input; on failure nothing stays installed.
    virtual Result<void> start(AudioTap tap) = 0;
    // Removes the tap and stops; the tap is not called once this returns.
    virtual void stop() = 0;
    // False once the input stopped by itself (a device gone, a server ended).
    virtual bool is_running() const = 0;
};

class SpeechServices {
public:
    virtual ~SpeechServices() = default;
    virtual Authorization speech_authorization() = 0;
    virtual Authorization microphone_authorization() = 0;
    // Blocking prompts; none when no answer came within the limit.
    virtual std::optional<Authorization> request_speech_authorization(std::chrono::seconds limit) = 0;
    virtual std::optional<bool> request_microphone(std::chrono::seconds limit) = 0;
    // A recogniser for the language tag that runs on this machine, or none.
    virtual std::shared_ptr<Recognizer> on_device_recognizer(const std::string& tag) = 0;
    virtual std::unique_ptr<AudioEngine> make_audio_engine() = 0;
};

// pocketsphinx with its installed models, the microphone through PulseAudio.
// Linux asks no per-application permission, so both read as authorised.
std::shared_ptr<SpeechServices> desktop_speech();

}  // namespace tessel::platform
