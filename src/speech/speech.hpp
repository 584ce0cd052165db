#pragma once
// The dictation commands: "speech_start", "speech_stop" and
// "speech_availability". Their bodies run as tasks; everything that touches
// the session, the recogniser or the microphone is handed to the main thread.
// Failures are short codes, which the front end words.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge.hpp"
#include "core/json.hpp"
#include "core/main_thread.hpp"
#include "core/result.hpp"
#include "platform/speech.hpp"
#include "speech/dictation.hpp"

namespace tessel::speech {

// How long a task waits for the main thread before it gives up.
inline constexpr std::chrono::seconds HOP_LIMIT{30};

// Installs the recogniser and microphone (start-up installs the desktop's;
// tests a fake). A session of the previous services is ended first.
void use_services(std::shared_ptr<platform::SpeechServices> services, Clock clock = now_ms);
// The process's one dictation; none until services are installed.
std::shared_ptr<Dictation> dictation();

// Body of "speech_start": the `Started` record, or a SpeechError name.
Result<OrderedJson> speech_start(const std::optional<std::string>& locale, std::shared_ptr<bridge::Channel> on_event);
// Body of "speech_stop": null once the session has handled the stop (the
// microphone is then off); rejects only when the main thread could not be reached.
Result<Json> speech_stop(std::uint64_t session);
// Body of "speech_availability": an Availability name; never fails.
Json speech_availability();

}  // namespace tessel::speech
