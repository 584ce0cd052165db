#include "app/app.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "manifest/assets.hpp"
#include "manifest/config.hpp"
#include "platform/opener.hpp"
#include "shell/addons/install.hpp"
#include "shell/shell.hpp"
#include "window/link_policy.hpp"

namespace tessel::app {
namespace {

constexpr const char* MODULE = "app";
std::atomic<bool> g_quitting{false};

// The context is assembled on a thread of its own with an 8 MiB stack, joined at once.
std::optional<manifest::Context> build_context_on_thread() {
    struct Job {
        Result<manifest::Context> result = fail("not built");
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "tessel-context");
            static_cast<Job*>(data)->result = manifest::build_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n", job.result.error().message.c_str());
        std::exit(101);
    }
    return std::move(*job.result);
}

shell::WindowSpec main_window_spec(const manifest::WindowEntry& entry) {
    shell::WindowSpec spec;
    spec.label = entry.label;
    spec.url = entry.url;
    spec.title = entry.title;
    spec.width = static_cast<int>(entry.width);
    spec.height = static_cast<int>(entry.height);
    spec.min_size = std::pair{static_cast<int>(entry.min_width), static_cast<int>(entry.min_height)};
    spec.center = entry.center;
    spec.resizable = entry.resizable;
    spec.visible = entry.visible;
    spec.focus = entry.focus;
    spec.decorations = entry.decorations;
    spec.shadow = entry.shadow;
    spec.transparent = entry.transparent;
    spec.always_on_top = entry.always_on_top;
    spec.visible_on_all_workspaces = entry.visible_on_all_workspaces;
    spec.skip_taskbar = entry.skip_taskbar;
    spec.drag_drop_enabled = entry.drag_drop_enabled;
    return spec;
}

shell::WindowSpec persona_window_spec(bool orb) {
    shell::WindowSpec spec;
    spec.label = orb ? "pim-orb" : "pim-popover";
    spec.url = orb ? "index.html?surface=orb" : "index.html?surface=popover";
    spec.title = "Pim";
    spec.width = orb ? 72 : 360;
    spec.height = orb ? 72 : 520;
    spec.resizable = false;
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.shadow = !orb;
    spec.focus = !orb;
    spec.accept_first_mouse = orb;
    spec.visible_on_all_workspaces = true;
    return spec;
}

// Commands that only end-to-end runs of the transport use; present only when
// the app is driven by automation with TESSEL_E2E_COMMANDS set.
bool e2e_command(const bridge::Invocation& call, const std::shared_ptr<bridge::Reply>& reply) {
    const Json& args = call.args;
    if (call.name == "plugin:e2e|json") {
        reply->resolve(Json{{"echo", args}, {"label", call.label}});
    } else if (call.name == "plugin:e2e|bytes") {
        reply->resolve_bytes({0, 1, 2, 253, 254, 255});
    } else if (call.name == "plugin:e2e|reject") {
        reply->reject("That did not work, on purpose.");
    } else if (call.name == "plugin:e2e|stream") {
        // Settles first, then keeps sending: channel messages may outlive the call.
        std::uint64_t id = 0;
        if (args.is_object() && args.contains("onEvent") && args["onEvent"].is_object())
            id = args["onEvent"].value(bridge::CHANNEL_KEY, std::uint64_t{0});
        int count = args.is_object() ? args.value("count", 0) : 0;
        if (id == 0 || count <= 0 || count > 10000) {
            reply->reject("A stream needs a channel and a count.");
            return true;
        }
        auto channel = call.open_channel(id);
        reply->resolve(nullptr);
        runtime::global().spawn([channel, count] {
            for (int i = 0; i < count; ++i)
                if (!channel->send(Json{{"seq", i}})) return;
        });
    } else {
        return false;
    }
    return true;
}

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

int run(int argc, char** argv) {
    manifest::Context context = *build_context_on_thread();

    shell::Options options;
    options.automation = has_flag(argc, argv, "--automation");
    auto data = paths::app_data();
    auto cache = paths::app_cache();
    if (data) {
        std::error_code ec;
        std::filesystem::create_directories(*data, ec);
        options.data_dir = *data / "webview";
    }
    if (cache) options.cache_dir = *cache / "webview";

    shell::Hooks hooks;
    hooks.command = [](bridge::Invocation call, std::shared_ptr<bridge::Reply> reply) {
        commands::dispatch(std::move(call), std::move(reply));
    };
    hooks.close_requested = [](const std::string& label) {
        // Closing the workspace only hides it while the app is not quitting.
        if (label == "main" && !g_quitting.load(std::memory_order_acquire)) {
            if (auto* s = shell::Shell::instance()) s->hide(label);
            return false;
        }
        return true;
    };
    hooks.navigation = [](const std::string&, const std::string& uri, shell::NavigationKind kind) {
        if (kind == shell::NavigationKind::new_window) {
            window::refuse_new_window(uri, platform::system_opener());
            return false;
        }
        return window::allow_navigation(uri, platform::system_opener());
    };
    hooks.exit_requested = [](int) { g_quitting.store(true, std::memory_order_release); };
    hooks.plugin_command = [e2e = options.automation && std::getenv("TESSEL_E2E_COMMANDS") != nullptr](
                               const bridge::Invocation& call, std::shared_ptr<bridge::Reply> reply) {
        return (e2e && e2e_command(call, reply)) || shell::addons::handle(call, reply);
    };

    auto created = shell::Shell::create(context, manifest::embedded_assets(), options, hooks);
    if (!created) {
        std::fprintf(stderr, "running the application failed: %s\n", created.error().message.c_str());
        return 1;
    }
    shell::Shell& shell = **created;

    if (auto ok = shell::addons::install(shell, {.automation = options.automation}); !ok)
        log::warn(MODULE, "the shell's add-ons could not be added: " + ok.error().message);
    int code = shell.run([&]() -> Result<void> {
        const manifest::WindowEntry* entry = shell.context().window("main");
        if (entry == nullptr) return fail("the configuration holds no \"main\" window");
        if (auto ok = shell.create_window(main_window_spec(*entry)); !ok) return ok;
        if (auto ok = shell.create_window(persona_window_spec(true)); !ok) return ok;
        if (auto ok = shell.create_window(persona_window_spec(false)); !ok) return ok;
        return {};
    });
    created->reset();
    if (code == shell::RESTART_CODE) {
        auto restarted = shell::restart_process(argc, argv);
        log::error(MODULE, restarted.error().message);
        return 1;
    }
    return code;
}

}  // namespace tessel::app
