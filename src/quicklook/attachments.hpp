#pragma once
// Where the cleaning steps read the files a preview page refers to, and the
// per-render state that turns them into data URLs within a picture budget.
#include "core/base64.hpp"
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessel::quicklook {

// Largest attachment read at all, and largest page or style sheet read as text.
inline constexpr std::uint64_t ATTACHMENT_LIMIT = 41'943'040;
inline constexpr std::uint64_t TEXT_LIMIT = 33'554'432;

// "Attachment", one or more ASCII digits, ".", and 1 to 8 ASCII letters or
// digits: the only names a page may use to reach a file of its folder.
bool is_attachment_name(std::string_view name);

// The extension after the last "." in ASCII lower case ("" when there is none).
std::string extension_lower(std::string_view name);

// The media type of a picture (or PDF) by its extension, or nothing.
std::optional<std::string_view> image_mime(std::string_view name);

using tessel::base64;

class Attachments {
public:
    virtual ~Attachments() = default;
    // The bytes of the named attachment, or nothing.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
};

// The converter's output folder. Only attachment names are answered, only
// regular files (a symbolic link is not followed) of at most ATTACHMENT_LIMIT.
class DirAttachments final : public Attachments {
public:
    explicit DirAttachments(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    std::optional<std::string> read(std::string_view name) const override;

private:
    std::filesystem::path m_dir;
};

// Attachments held in memory, for pages that do not come from a folder.
class MapAttachments final : public Attachments {
public:
    void add(std::string name, std::string bytes) { m_files[std::move(name)] = std::move(bytes); }
    std::optional<std::string> read(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> m_files;
};

class Inliner {
public:
    Inliner(const Attachments& source, std::uint64_t budget) : m_source(source), m_budget(budget) {}
    Inliner(const Inliner&) = delete;
    Inliner& operator=(const Inliner&) = delete;

    // The picture as a data URL, charged to the budget at every use; nothing
    // when it cannot be read, has no known type or no longer fits (the last
    // counted in omitted()). The view stays valid while the Inliner lives.
    std::optional<std::string_view> picture(std::string_view name);

    // The attachment as text (invalid UTF-8 replaced), free of the budget;
    // nothing when unreadable or longer than TEXT_LIMIT.
    std::optional<std::string> text(std::string_view name) const;

    const Attachments& attachments() const { return m_source; }
    std::uint64_t budget_left() const { return m_budget; }
    std::uint32_t omitted() const { return m_omitted; }
    void count_omitted() {
        if (m_omitted != UINT32_MAX) ++m_omitted;
    }
    void charge(std::uint64_t bytes) { m_budget -= bytes; }

private:
    const Attachments& m_source;
    std::uint64_t m_budget;
    std::uint32_t m_omitted = 0;
    std::unordered_map<std::string, std::optional<std::string>> m_cache;
};

}  // namespace tessel::quicklook
