// The notch's logic must stay buildable and testable without a display: this
// binary links the library and nothing of GTK, GDK, WebKit or X11 may be loaded.
#include <link.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> loaded_objects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* out = static_cast<std::vector<std::string>*>(data);
            if (info->dlpi_name && *info->dlpi_name) out->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

TEST(NotchLink, LoadsNoWindowingLibrary) {
    const auto names = loaded_objects();
    bool saw_cxx_runtime = false;
    for (const auto& name : names) {
        if (name.find("libstdc++") != std::string::npos) saw_cxx_runtime = true;
        for (const char* banned : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libX11", "libxcb", "libXext"})
            EXPECT_EQ(name.find(banned), std::string::npos) << name;
    }
    // Guards the check itself: the list of loaded objects was really read.
    EXPECT_TRUE(saw_cxx_runtime);
}

}  // namespace
