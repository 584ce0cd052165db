// Reads [{"page": "...", "files": {"Attachment1.png": "..."}}, ...] on standard
// input and writes [{"page": "<finished page>", "omitted": n}, ...]: each page
// filtered, its styles cleaned and written into the document frame.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "quicklook/attachments.hpp"
#include "quicklook/css.hpp"
#include "quicklook/html.hpp"
#include "quicklook/page.hpp"

int main() {
    using namespace tessel::quicklook;
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto cases = nlohmann::json::parse(input, nullptr, false);
    if (!cases.is_array()) {
        std::cerr << "The input is not a JSON array of cases.\n";
        return 2;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : cases) {
        MapAttachments files;
        if (c.contains("files")) {
            for (const auto& [name, bytes] : c["files"].items()) files.add(name, bytes.get<std::string>());
        }
        Inliner inliner(files, ATTACHMENT_LIMIT);
        const Parsed parsed = parse(c.value("page", std::string()), inliner);
        const std::string styles = cleaned_styles(parsed.styles, inliner);
        const std::string body_attrs = attrs_html("body", parsed.body_attrs(), inliner);
        const std::string body = emit(parsed, inliner);
        out.push_back({{"page", fill_page(styles, DOCUMENT_BASE, body_attrs, body)}, {"omitted", inliner.omitted()}});
    }
    // Pages may hold bytes that are not UTF-8 when the input did; replace them.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}
