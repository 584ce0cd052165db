// Taking in the notification ids that were already due at the first start:
// runs on the main thread, so its cost per id must stay flat as the list grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "companion/state.hpp"

namespace {

namespace fs = std::filesystem;

void seed(benchmark::State& st) {
    const auto count = static_cast<int>(st.range(0));
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids.push_back("class:" + std::to_string(i) + ":2025-03-04T09:00");
    std::string pattern = (fs::temp_directory_path() / "tessel-seed-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    for (auto _ : st) {
        st.PauseTiming();
        fs::remove(dir / tessel::companion::STATE_FILE);
        st.ResumeTiming();
        benchmark::DoNotOptimize(tessel::companion::seed_notified(dir, ids));
    }
    st.SetItemsProcessed(st.iterations() * count);
    fs::remove_all(dir);
}

}  // namespace

BENCHMARK(seed)->Arg(40'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
