// The notch panel on an X server: what one frame of the spring animation
// costs (the chassis's step and the window's paint), beside a bare GTK window
// animated the same way, and what the panel costs while nothing moves.
// Run under Xvfb (scripts/with-session.sh). Prints figures; asserts nothing.
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "notch/chassis.hpp"
#include "notch/geometry.hpp"
#include "platform/notch_panel.hpp"

using namespace tessel;
using namespace tessel::notch;

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

struct Samples {
    std::vector<double> step_us;   // the animation step's own work
    std::vector<double> paint_us;  // the window's paint
    int timer_calls = 0;
};
Samples* g_samples = nullptr;

// Runs the main loop, sleeping while nothing is due, for a while.
void run_for(double seconds) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(static_cast<guint>(seconds * 1000), +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// Forwards everything, timing each repeating callback (the morph timer).
class TimedPlatform final : public Platform {
public:
    explicit TimedPlatform(std::unique_ptr<Platform> inner) : p(std::move(inner)) {}
    bool visible() const override { return p->visible(); }
    void set_geometry(const Geometry& g) override { p->set_geometry(g); }
    void set_alpha(double a) override { p->set_alpha(a); }
    void order_front() override { p->order_front(); }
    void order_out() override { p->order_out(); }
    void set_raised(bool r) override { p->set_raised(r); }
    void set_view(const ViewState& v) override { p->set_view(v); }
    void set_label(LabelId id, const Label& l) override { p->set_label(id, l); }
    void set_accessible_name(const std::string& n) override { p->set_accessible_name(n); }
    bool popover_shadow(NativeWindow w) override { return p->popover_shadow(w); }
    void set_popover_shadow(NativeWindow w, bool s) override { p->set_popover_shadow(w, s); }
    void set_popover_frame(NativeWindow w, const Rect& f) override { p->set_popover_frame(w, f); }
    void attach_popover(NativeWindow w) override { p->attach_popover(w); }
    void detach_popover(NativeWindow w) override { p->detach_popover(w); }
    void set_popover_level(NativeWindow w, int l) override { p->set_popover_level(w, l); }
    std::vector<Screen> screens() override { return p->screens(); }
    std::uint64_t presentation() override { return p->presentation(); }
    bool reduce_motion() override { return false; }
    Point pointer() override { return p->pointer(); }
    bool buttons_pressed() override { return p->buttons_pressed(); }
    std::uint64_t drag_change_count() override { return p->drag_change_count(); }
    void watch_pointer(bool on) override { p->watch_pointer(on); }
    void watch_clicks(bool on) override { p->watch_clicks(on); }
    void haptic_alignment() override {}
    std::int64_t wall_ms() override { return p->wall_ms(); }
    double seconds() override { return p->seconds(); }
    TimerId after(double s, std::function<void()> fn) override {
        return p->after(s, [fn = std::move(fn)] {
            if (g_samples) ++g_samples->timer_calls;
            fn();
        });
    }
    TimerId every(double s, std::function<void()> fn) override {
        const bool frame = s < 0.1;
        return p->every(s, [fn = std::move(fn), frame] {
            if (g_samples) ++g_samples->timer_calls;
            const auto t = Clock::now();
            fn();
            if (frame && g_samples) g_samples->step_us.push_back(us_since(t));
        });
    }
    void cancel(TimerId id) override { p->cancel(id); }

private:
    std::unique_ptr<Platform> p;
};

class StubHost final : public Host {
public:
    PersonaPrefs prefs() override {
        PersonaPrefs p;
        p.home = Home::Notch;
        p.no_notch = NoNotch::Pill;
        return p;
    }
    void set_orb(bool) override {}
    std::optional<NativeWindow> popover() override { return std::nullopt; }
    void show_popover() override {}
    void hide_popover() override {}
    void dock(bool) override {}
    void dropped(const Held&) override {}
    void intent(const Json&) override {}
    void show_main() override {}
    void file(const std::filesystem::path&, const std::optional<std::string>&) override {}
    void popover_under(double, double, double, double) override {}
    void home_changed() override {}
    void said(const std::string&, bool) override {}
};

// Times every paint of the window with this title.
void time_paints(const char* title) {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        if (g_strcmp0(gtk_window_get_title(w), title) != 0) continue;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        if (gdk == nullptr) continue;
        GdkFrameClock* clock = gdk_window_get_frame_clock(gdk);
        static Clock::time_point started;
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { started = Clock::now(); }),
                         nullptr);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                             if (g_samples) g_samples->paint_us.push_back(us_since(started));
                         }),
                         nullptr);
    }
    g_list_free(all);
}

struct Figures {
    double median = 0, p95 = 0, worst = 0;
};
Figures figures(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The yardstick: a bare popup window with a filled Cairo path, its size
// driven by the same spring on a 1/60 s timer.
Samples reference_run(int morphs) {
    Samples s;
    g_samples = &s;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(w), "reference");
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(w), area);
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* a, cairo_t* cr, gpointer) {
                         cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(a), gtk_widget_get_allocated_height(a));
                         cairo_set_source_rgb(cr, 0, 0, 0);
                         cairo_fill(cr);
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_show_all(w);
    gtk_window_move(GTK_WINDOW(w), 854, 0);
    run_for(0.2);
    time_paints("reference");
    struct Anim {
        GtkWidget* w;
        double start;
        double from_w, from_h, to_w, to_h;
    };
    for (int i = 0; i < morphs; ++i) {
        Anim a{w, g_get_monotonic_time() / 1e6, i % 2 ? 440.0 : 212.0, i % 2 ? 104.0 : 32.0, i % 2 ? 212.0 : 440.0,
               i % 2 ? 32.0 : 104.0};
        const guint id = g_timeout_add(17, +[](gpointer data) -> gboolean {
            auto* a = static_cast<Anim*>(data);
            const auto t0 = Clock::now();
            const double k = spring(g_get_monotonic_time() / 1e6 - a->start);
            const int width = static_cast<int>(std::lround(a->from_w + (a->to_w - a->from_w) * k));
            const int height = static_cast<int>(std::lround(a->from_h + (a->to_h - a->from_h) * k));
            gtk_window_move(GTK_WINDOW(a->w), 960 - width / 2, 0);
            gtk_window_resize(GTK_WINDOW(a->w), width, height);
            gtk_widget_queue_draw(a->w);
            g_samples->step_us.push_back(us_since(t0));
            return G_SOURCE_CONTINUE;
        }, &a);
        run_for(SPRING_SECONDS + 0.05);
        g_source_remove(id);
        run_for(0.1);
    }
    gtk_widget_destroy(w);
    g_samples = nullptr;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    setenv(platform::SIMULATED_NOTCH_VARIABLE, "200x32", 0);
    gtk_init(&argc, &argv);
    constexpr int ROUNDS = 10;

    auto built = platform::build_notch_panel({});
    if (!built) {
        std::fprintf(stderr, "the panel could not be built: %s\n", built.error().message.c_str());
        return 1;
    }
    auto host = std::make_unique<StubHost>();
    install_chassis(std::make_unique<Chassis>(std::move(host), std::make_unique<TimedPlatform>(std::move(*built))));
    with([](Chassis& c) { c.apply(true); });
    run_for(0.5);
    time_paints("Pim");

    Samples ours;
    g_samples = &ours;
    int morphs = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        with([](Chassis& c) { c.input(Input::entered()); });
        run_for(0.3 + SPRING_SECONDS + 0.1);  // peek
        with([](Chassis& c) { c.input(Input::click()); });
        run_for(SPRING_SECONDS + 0.1);  // open
        with([](Chassis& c) { c.input(Input::dismiss()); });
        run_for(SPRING_SECONDS + 0.1);  // back to the peek
        with([](Chassis& c) { c.input(Input::exited()); });
        run_for(0.15 + SPRING_SECONDS + 0.1);  // closed
        morphs += 4;
    }
    g_samples = nullptr;

    // Idle: the closed notch with nothing moving; then the pill waiting for the pointer.
    Samples idle;
    g_samples = &idle;
    const double idle_seconds = 5;
    const double cpu0 = cpu_ms();
    run_for(idle_seconds);
    const double notch_cpu = cpu_ms() - cpu0;
    const int notch_calls = idle.timer_calls;
    g_samples = nullptr;

    const Samples reference = reference_run(morphs);

    const Figures step = figures(ours.step_us), paint = figures(ours.paint_us);
    const Figures ref_step = figures(reference.step_us), ref_paint = figures(reference.paint_us);
    std::printf("notch panel, spring animation (%d morphs, %zu frames)\n", morphs, ours.step_us.size());
    std::printf("  step  median %7.1f us  p95 %7.1f us  worst %7.1f us\n", step.median, step.p95, step.worst);
    std::printf("  paint median %7.1f us  p95 %7.1f us  worst %7.1f us  (%zu paints)\n", paint.median, paint.p95,
                paint.worst, ours.paint_us.size());
    std::printf("bare GTK window, same spring (%zu frames)\n", reference.step_us.size());
    std::printf("  step  median %7.1f us  p95 %7.1f us  worst %7.1f us\n", ref_step.median, ref_step.p95, ref_step.worst);
    std::printf("  paint median %7.1f us  p95 %7.1f us  worst %7.1f us  (%zu paints)\n", ref_paint.median, ref_paint.p95,
                ref_paint.worst, reference.paint_us.size());
    const double ours_frame = step.median + paint.median;
    const double ref_frame = ref_step.median + ref_paint.median;
    std::printf("frame (step + paint), median: %.1f us against %.1f us, ratio %.2f (budget at 60 Hz: 16667 us)\n",
                ours_frame, ref_frame, ref_frame > 0 ? ours_frame / ref_frame : 0.0);
    std::printf("idle closed notch: %.2f ms of CPU in %.0f s, %d timer callbacks\n", notch_cpu, idle_seconds,
                notch_calls);
    uninstall_chassis();
    return 0;
}
