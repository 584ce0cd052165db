#pragma once
// Dialogs that answer from a script instead of asking anyone: queued answers,
// or the text of an answer file (one path; empty means cancelled) so a driven
// run of the real application can pick a folder. A driven run can also be
// given a file to which each question is added as one JSON line (kind, title
// and the path the dialog would open at), to see what a student would be shown.
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json.hpp"
#include "platform/dialogs.hpp"

namespace tessel::platform::fake {

class Dialogs final : public platform::Dialogs {
public:
    Dialogs() = default;
    explicit Dialogs(std::filesystem::path answer_file, std::optional<std::filesystem::path> asked_file = std::nullopt)
        : m_answer_file(std::move(answer_file)), m_asked_file(std::move(asked_file)) {}

    // Queues the next answer (nothing: the student cancels).
    void answer(std::optional<std::filesystem::path> path) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(path));
    }
    void fail_with(std::string message) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(message);
    }
    std::vector<std::string> titles() const {
        std::lock_guard lock(m_mutex);
        return m_titles;
    }
    std::vector<SaveRequest> save_requests() const {
        std::lock_guard lock(m_mutex);
        return m_saves;
    }

    void pick_folder(const FolderRequest& request, PickedFn done) override {
        note("folder", request.title, request.start_folder);
        done(next(request.title));
    }
    void pick_save_path(const SaveRequest& request, PickedFn done) override {
        {
            std::lock_guard lock(m_mutex);
            m_saves.push_back(request);
        }
        note("save", request.title, request.default_path);
        done(next(request.title));
    }

private:
    void note(const char* kind, const std::string& title, const std::optional<std::filesystem::path>& at) {
        if (!m_asked_file) return;
        Json line{{"kind", kind}, {"title", title}, {"at", at ? Json(at->string()) : Json(nullptr)}};
        std::lock_guard lock(m_mutex);
        std::ofstream(*m_asked_file, std::ios::app) << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }

    Picked next(const std::string& title) {
        std::lock_guard lock(m_mutex);
        m_titles.push_back(title);
        if (m_failure) return fail(*m_failure);
        if (m_answer_file) {
            std::ifstream in(*m_answer_file);
            std::string line;
            std::getline(in, line);
            if (line.empty()) return std::optional<std::filesystem::path>{};
            return std::optional<std::filesystem::path>{line};
        }
        if (m_answers.empty()) return std::optional<std::filesystem::path>{};
        auto a = m_answers.front();
        m_answers.pop_front();
        return a;
    }

    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_answer_file;
    std::optional<std::filesystem::path> m_asked_file;
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::optional<std::string> m_failure;
    std::vector<std::string> m_titles;
    std::vector<SaveRequest> m_saves;
};

}  // namespace tessel::platform::fake
