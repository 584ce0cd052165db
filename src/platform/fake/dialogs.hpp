#pragma once
// Dialogs that answer from a script instead of asking anyone: queued answers,
// or the text of an answer file (one path; empty means cancelled) so a driven
// run of the real application can pick a folder.
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/dialogs.hpp"

namespace tessel::platform::fake {

class Dialogs final : public platform::Dialogs {
public:
    Dialogs() = default;
    explicit Dialogs(std::filesystem::path answer_file) : m_answer_file(std::move(answer_file)) {}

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
        done(next(request.title));
    }
    void pick_save_path(const SaveRequest& request, PickedFn done) override {
        {
            std::lock_guard lock(m_mutex);
            m_saves.push_back(request);
        }
        done(next(request.title));
    }

private:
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
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::optional<std::string> m_failure;
    std::vector<std::string> m_titles;
    std::vector<SaveRequest> m_saves;
};

}  // namespace tessel::platform::fake
