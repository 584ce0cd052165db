// On-device recognition with pocketsphinx and its installed language models,
// and the microphone through PulseAudio. A recognition task decodes one
// utterance on a thread of its own: partial hypotheses while audio comes in,
// the final one once the request has ended. Both libraries are opened when
// dictation first needs them, so the app does not map them at start.
#include <pocketsphinx.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sphinxbase/err.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/dynlib.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/speech.hpp"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;
constexpr const char* MODULE = "speech";
constexpr const char* DEFAULT_MODELS = "/usr/share/pocketsphinx/model";
constexpr unsigned RATE = 16000;
// At 16000 samples a second, 1024 samples is 64 ms per read.
constexpr std::size_t BUFFER_SAMPLES = 1024;
// How much new audio (in samples) passes between two partial hypotheses.
constexpr std::size_t PARTIAL_EVERY = RATE / 5;
// At most two idle decoders per recognizer are kept; release frees any beyond that.
constexpr std::size_t KEPT_DECODERS = 2;

// The functions of pocketsphinx and sphinxbase the recognizer calls, typed from their headers.
struct Sphinx {
    // Each pointer takes the type of the header's declaration, so calls through it are checked
    // against the real signature.
    decltype(&::cmd_ln_init) cmd_ln_init = nullptr;
    decltype(&::cmd_ln_free_r) cmd_ln_free_r = nullptr;
    decltype(&::ps_args) args = nullptr;
    decltype(&::ps_init) init = nullptr;
    decltype(&::ps_free) free = nullptr;
    decltype(&::ps_start_utt) start_utt = nullptr;
    decltype(&::ps_process_raw) process_raw = nullptr;
    decltype(&::ps_get_hyp) get_hyp = nullptr;
    decltype(&::ps_end_utt) end_utt = nullptr;
};

// Opened once for the process, by the first recognition of any thread.
const Result<Sphinx>& load_sphinx() {
    // A function-local static is initialised once, even with threads racing. A failure is cached
    // too, so a missing library is not retried later in the process.
    static const Result<Sphinx> loaded = []() -> Result<Sphinx> {
        Sphinx s;
        decltype(&::err_set_logfp) set_logfp = nullptr;
        const dynlib::Symbol base[] = {
            dynlib::symbol("cmd_ln_init", s.cmd_ln_init),
            dynlib::symbol("cmd_ln_free_r", s.cmd_ln_free_r),
            dynlib::symbol("err_set_logfp", set_logfp),
        };
        // The first library or symbol that fails ends loading, and its error becomes the reason.
        if (auto opened = dynlib::open("libsphinxbase.so.3", base); !opened) return std::unexpected(opened.error());
        const dynlib::Symbol decoder[] = {
            dynlib::symbol("ps_args", s.args),
            dynlib::symbol("ps_init", s.init),
            dynlib::symbol("ps_free", s.free),
            dynlib::symbol("ps_start_utt", s.start_utt),
            dynlib::symbol("ps_process_raw", s.process_raw),
            dynlib::symbol("ps_get_hyp", s.get_hyp),
            dynlib::symbol("ps_end_utt", s.end_utt),
        };
        if (auto opened = dynlib::open("libpocketsphinx.so.3", decoder); !opened)
            return std::unexpected(opened.error());
        // The decoder's own log would go to standard error.
        set_logfp(nullptr);
        return s;
    }();
    return loaded;
}

// The PulseAudio functions the microphone calls; pa_strerror comes from
// libpulse, which the simple API brings along.
struct Pulse {
    decltype(&::pa_simple_new) simple_new = nullptr;
    decltype(&::pa_simple_read) simple_read = nullptr;
    decltype(&::pa_simple_free) simple_free = nullptr;
    decltype(&::pa_strerror) strerror = nullptr;
};

const Result<Pulse>& load_pulse() {
    // Cached once per process like load_sphinx, failure included.
    static const Result<Pulse> loaded = []() -> Result<Pulse> {
        Pulse p;
        const dynlib::Symbol table[] = {
            dynlib::symbol("pa_simple_new", p.simple_new),
            dynlib::symbol("pa_simple_read", p.simple_read),
            dynlib::symbol("pa_simple_free", p.simple_free),
            dynlib::symbol("pa_strerror", p.strerror),
        };
        if (auto opened = dynlib::open("libpulse-simple.so.0", table); !opened) return std::unexpected(opened.error());
        return p;
    }();
    return loaded;
}

// Where the language models live: TESSEL_SPEECH_MODELS, else Debian's folder.
fs::path models_root() {
    // An empty variable counts as unset.
    const char* root = std::getenv("TESSEL_SPEECH_MODELS");
    return (root != nullptr && *root != '\0') ? fs::path(root) : fs::path(DEFAULT_MODELS);
}

// A language's model: {root}/{tag}/{tag} (acoustic), {tag}.lm.bin, cmudict-{tag}.dict, tag in lower case.
struct Model {
    fs::path acoustic, language, dictionary;
    bool present() const {
        std::error_code ec;
        // The acoustic model counts as present by its mdef file. The error code keeps errors from
        // throwing, so an unreadable path counts as absent.
        return fs::is_regular_file(acoustic / "mdef", ec) && fs::is_regular_file(language, ec) &&
               fs::is_regular_file(dictionary, ec);
    }
};

// Example: "en-US" becomes "en-us", giving {root}/en-us/en-us, en-us.lm.bin and
// cmudict-en-us.dict. Any character other than a letter or hyphen, or an empty tag, yields
// nothing, so a tag cannot reach outside the root.
std::optional<Model> model_for(const std::string& tag) {
    std::string lower;
    for (char c : tag) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || c == '-')) return std::nullopt;
        lower.push_back(c);
    }
    if (lower.empty()) return std::nullopt;
    const fs::path dir = models_root() / lower;
    return Model{dir / lower, dir / (lower + ".lm.bin"), dir / ("cmudict-" + lower + ".dict")};
}

class PsRequest final : public SpeechRequest {
public:
    // Samples are copied into the queue. Audio that arrives after end_audio is dropped.
    void append(std::span<const std::int16_t> samples) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_ended) return;
            m_chunks.emplace_back(samples.begin(), samples.end());
        }
        // Notified after the lock is released, so the woken decoder need not block on it at once.
        m_cv.notify_one();
    }
    void end_audio() override {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_cv.notify_one();
    }
    // Waits a little for audio; returns what came and whether the request ended.
    std::pair<std::vector<std::vector<std::int16_t>>, bool> take(const std::atomic<bool>& cancelled) {
        std::unique_lock lock(m_mutex);
        // Returns as soon as audio, the end or a cancel is seen. Otherwise it returns after 100 ms
        // with nothing, so the decoder checks the cancel flag at least that often.
        m_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return !m_chunks.empty() || m_ended || cancelled.load(); });
        // All queued chunks are moved out together, and the end flag is read under the same lock.
        // So audio queued before end_audio is never lost.
        std::vector<std::vector<std::int16_t>> out(std::make_move_iterator(m_chunks.begin()),
                                                   std::make_move_iterator(m_chunks.end()));
        m_chunks.clear();
        return {std::move(out), m_ended};
    }
    void wake() { m_cv.notify_all(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<std::int16_t>> m_chunks;
    bool m_ended = false;
};

class PsRecognizer;

// What a task's thread and its handle share.
struct TaskState {
    // Serialises deliver against cancel: once cancel returns, no handler call is running or will
    // start.
    std::mutex handler_mutex;
    std::atomic<bool> cancelled{false};
    ResultHandler handler;

    void deliver(RecognitionResult result) {
        std::lock_guard lock(handler_mutex);
        if (!cancelled.load()) handler(std::move(result));
    }
};

class PsTask final : public RecognitionTask {
public:
    PsTask(std::shared_ptr<TaskState> state, std::shared_ptr<PsRequest> request)
        : m_state(std::move(state)), m_request(std::move(request)) {}
    void cancel() override {
        {
            std::lock_guard lock(m_state->handler_mutex);
            // Taking the lock makes cancel wait for a delivery in progress.
            m_state->cancelled.store(true);
        }
        // Wakes the decoder from its wait so it notices the cancel without sitting out the
        // timeout.
        m_request->wake();
    }

private:
    std::shared_ptr<TaskState> m_state;
    std::shared_ptr<PsRequest> m_request;
};

// The decode thread holds a strong reference through shared_from_this, so the recognizer and its
// idle decoders outlive every running task. on_device_recognizer creates it through make_shared.
class PsRecognizer final : public Recognizer, public std::enable_shared_from_this<PsRecognizer> {
public:
    PsRecognizer(std::string tag, Model model) : m_tag(std::move(tag)), m_model(std::move(model)) {}
    ~PsRecognizer() override {
        // Decoders are kept only once the libraries have loaded.
        for (ps_decoder_t* d : m_idle) load_sphinx()->free(d);
    }
    std::string locale() const override { return m_tag; }
    // Checked against the files on each call.
    bool is_available() const override { return m_model.present(); }
    std::shared_ptr<SpeechRequest> make_request() override { return std::make_shared<PsRequest>(); }

    std::shared_ptr<RecognitionTask> start_task(std::shared_ptr<SpeechRequest> request, ResultHandler handler) override {
        auto state = std::make_shared<TaskState>();
        state->handler = std::move(handler);
        // Assumes the request came from this recognizer's make_request.
        auto ps_request = std::static_pointer_cast<PsRequest>(request);
        // Decoding runs on a pool thread that may block; start_task returns the handle at once.
        runtime::global().spawn_blocking(
            [self = shared_from_this(), state, ps_request] { self->decode(*state, *ps_request); });
        return std::make_shared<PsTask>(state, ps_request);
    }

private:
    // Loading a model takes a moment, so decoders are kept for the next task.
    // Null when the libraries or the model could not be loaded; the warning says which.
    ps_decoder_t* acquire() {
        // The library check comes first, so a missing library is reported even when no decoder is
        // pooled.
        const Result<Sphinx>& ps = load_sphinx();
        if (!ps) {
            log::warn(MODULE, "speech recognition is unavailable: " + ps.error().message);
            return nullptr;
        }
        {
            std::lock_guard lock(m_mutex);
            // Reuses the most recently released decoder, skipping the model load.
            if (!m_idle.empty()) {
                ps_decoder_t* d = m_idle.back();
                m_idle.pop_back();
                return d;
            }
        }
        // Checked again here: the files may have gone since the recognizer was made.
        if (!m_model.present()) {
            log::warn(MODULE, "the " + m_tag + " speech model could not be loaded");
            return nullptr;
        }
        cmd_ln_t* config =
            ps->cmd_ln_init(nullptr, ps->args(), TRUE, "-hmm", m_model.acoustic.c_str(), "-dither", "yes", "-lm",
                            m_model.language.c_str(), "-dict", m_model.dictionary.c_str(), nullptr);
        ps_decoder_t* d = config != nullptr ? ps->init(config) : nullptr;
        if (config != nullptr) ps->cmd_ln_free_r(config);  // the decoder keeps its own reference
        if (d == nullptr) log::warn(MODULE, "the " + m_tag + " speech model could not be loaded");
        return d;
    }
    void release(ps_decoder_t* d) {
        std::lock_guard lock(m_mutex);
        // Example: with three tasks running at once, the first two releases pool their decoders
        // and the third frees its own.
        if (m_idle.size() < KEPT_DECODERS)
            m_idle.push_back(d);
        else
            load_sphinx()->free(d);
    }

    void decode(TaskState& state, PsRequest& request) {
        ps_decoder_t* d = acquire();
        if (d == nullptr) {
            // Every failure is delivered as a result with no text and not final, then the thread
            // ends.
            state.deliver({std::nullopt, false, RecognitionFailure::on_device_unavailable});
            return;
        }
        const Sphinx& ps = *load_sphinx();
        // A negative return is failure; the decoder still goes back to the pool.
        if (ps.start_utt(d) < 0) {
            release(d);
            state.deliver({std::nullopt, false, RecognitionFailure::other});
            return;
        }
        std::string last;
        std::size_t since_partial = 0;
        bool ended = false;
        // Ends on end_audio or a cancel; a cancel also cuts short the wait inside take.
        while (!ended && !state.cancelled.load()) {
            auto [chunks, done] = request.take(state.cancelled);
            ended = done;
            for (const auto& chunk : chunks) {
                // With both flags false, search runs on each chunk as it arrives instead of
                // waiting for the whole utterance.
                if (ps.process_raw(d, chunk.data(), chunk.size(), FALSE, FALSE) < 0) {
                    ps.end_utt(d);
                    release(d);
                    state.deliver({std::nullopt, false, RecognitionFailure::audio});
                    return;
                }
                since_partial += chunk.size();
            }
            // Example: with 1024-sample chunks, four chunks reach 4096, which is at least 3200, so
            // a partial is taken and the count restarts at zero. The batch that ends the request
            // gives no partial, since the final result follows.
            if (since_partial >= PARTIAL_EVERY && !ended) {
                since_partial = 0;
                const char* hyp = ps.get_hyp(d, nullptr);
                // Empty or unchanged hypotheses are not sent, so the handler never gets the same
                // partial twice in a row.
                if (hyp != nullptr && *hyp != '\0' && last != hyp) {
                    last = hyp;
                    state.deliver({last, false, std::nullopt});
                }
            }
        }
        ps.end_utt(d);
        // A cancelled task gets no final result.
        if (!state.cancelled.load()) {
            const char* hyp = ps.get_hyp(d, nullptr);
            // A null hypothesis becomes empty text, so an uncancelled task always ends with a
            // final result.
            state.deliver({std::string(hyp != nullptr ? hyp : ""), true, std::nullopt});
        }
        release(d);
    }

    std::string m_tag;
    Model m_model;
    std::mutex m_mutex;
    std::vector<ps_decoder_t*> m_idle;
};

// The default PulseAudio source, 16 kHz mono, read 1024 samples at a time.
class PulseInput final : public AudioEngine {
public:
    // Joins the reading thread and closes the stream.
    ~PulseInput() override { stop(); }

    AudioFormat input_format() override {
        // The stream opens on first use, so merely making the engine touches no audio device.
        if (m_pa == nullptr) open();
        // An empty format means no microphone could be opened.
        return m_pa != nullptr ? AudioFormat{RATE, 1} : AudioFormat{};
    }

    Result<void> start(AudioTap tap) override {
        if (m_pa == nullptr) open();
        // The library is checked before the stream, so a missing library reports its own message.
        if (const Result<Pulse>& pulse = load_pulse(); !pulse) return fail(pulse.error().message);
        if (m_pa == nullptr) return fail("the microphone could not be opened");
        m_stopping.store(false);
        m_running.store(true);
        // The captured reference is to the cached static, which outlives the thread. The tap is
        // moved into the thread.
        m_thread = std::thread([this, &pulse = *load_pulse(), tap = std::move(tap)] {
            std::vector<std::int16_t> buffer(BUFFER_SAMPLES);
            while (!m_stopping.load()) {
                int error = 0;
                // Blocks until the whole buffer is filled: 1024 samples, 2048 bytes, 64 ms of
                // audio.
                if (pulse.simple_read(m_pa, buffer.data(), buffer.size() * sizeof(std::int16_t), &error) < 0) {
                    log::warn(MODULE, std::string("the microphone stopped: ") + pulse.strerror(error));
                    m_running.store(false);
                    return;
                }
                // Checked again after the read, so no tap call begins once stop has been asked
                // for.
                if (!m_stopping.load()) tap(buffer);
            }
        });
        return {};
    }

    void stop() override {
        m_stopping.store(true);
        // Waits for the read in progress to return, up to about one buffer of audio.
        if (m_thread.joinable()) m_thread.join();
        m_running.store(false);
        // Freed only after the join, so the thread never reads a freed stream. A later start
        // reopens it through open.
        if (m_pa != nullptr) {
            load_pulse()->simple_free(m_pa);
            m_pa = nullptr;
        }
    }

    bool is_running() const override { return m_running.load(); }

private:
    void open() {
        const Result<Pulse>& pulse = load_pulse();
        if (!pulse) {
            log::warn(MODULE, "no microphone: " + pulse.error().message);
            return;
        }
        pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, 1};
        pa_buffer_attr attr;
        // Minus one lets the server choose. fragsize asks for fragments of one buffer, 2048 bytes.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = BUFFER_SAMPLES * sizeof(std::int16_t);
        int error = 0;
        m_pa =
            pulse->simple_new(nullptr, "Tessel", PA_STREAM_RECORD, nullptr, "Dictation", &spec, nullptr, &attr, &error);
        if (m_pa == nullptr) log::warn(MODULE, std::string("no microphone: ") + pulse->strerror(error));
    }

    pa_simple* m_pa = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_running{false};
};

class LinuxSpeech final : public SpeechServices {
public:
    // Linux grants the microphone and recognition to every application alike.
    Authorization speech_authorization() override { return Authorization::authorized; }
    // Every request is granted at once, whatever the timeout.
    Authorization microphone_authorization() override { return Authorization::authorized; }
    std::optional<Authorization> request_speech_authorization(std::chrono::seconds) override { return Authorization::authorized; }
    std::optional<bool> request_microphone(std::chrono::seconds) override { return true; }

    std::shared_ptr<Recognizer> on_device_recognizer(const std::string& tag) override {
        auto model = model_for(tag);
        // An invalid tag or a missing model yields no recognizer.
        if (!model || !model->present()) return nullptr;
        std::lock_guard lock(m_mutex);
        // One recognizer per tag as given: "en-US" and "en-us" get separate recognizers over the
        // same files.
        auto& slot = m_recognizers[tag];
        if (!slot) slot = std::make_shared<PsRecognizer>(tag, *model);
        return slot;
    }

    std::unique_ptr<AudioEngine> make_audio_engine() override { return std::make_unique<PulseInput>(); }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<PsRecognizer>> m_recognizers;
};

}  // namespace

// Each call makes a new set of services with its own recognizer cache.
std::shared_ptr<SpeechServices> desktop_speech() { return std::make_shared<LinuxSpeech>(); }

}  // namespace tessel::platform
