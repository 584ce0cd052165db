// Cleaning a converter's HTML preview: a 5 MiB document shaped like a word
// processor's export (linked and inline styles, styled spans, tables,
// pictures), against a plain copy and scan of the same bytes; and hostile
// 32 MiB pages (nesting, one tag with a huge attribute list, a huge sheet),
// whose running time must stay in proportion to their size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "quicklook/attachments.hpp"
#include "quicklook/css.hpp"
#include "quicklook/html.hpp"
#include "quicklook/page.hpp"

namespace {

using namespace tessel::quicklook;

constexpr std::size_t MIB = 1 << 20;

std::string make_sheet(std::size_t bytes) {
    std::string css;
    for (int i = 0; css.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        css += ".P" + n + "{font-family:'Calibri'; font-size:11; margin-left:0." + n.substr(0, 1) +
               "in; margin-top:0; margin-bottom:0.11in; line-height:108%; color:#1f3864}\n";
        css += "td.C" + n + "{border-top:1 solid #000000; padding:0.04in; background:url(Attachment2.png)}\n";
        css += "/* list " + n + " */ @media print{.T" + n + "{width:640; font:12/14 \"Liberation Serif\"}}\n";
    }
    return css;
}

std::string make_document(std::size_t bytes) {
    std::string page =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"><html><head>"
        "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/><title>Week 3 notes</title>"
        "<meta name=\"viewport\" content=\"width=816\"/><link rel=\"stylesheet\" href=\"Attachment1.css\"/>"
        "<style type=\"text/css\">" +
        make_sheet(64 * 1024) + "</style></head><body lang=\"en-AU\" link=\"#000080\" dir=\"ltr\">";
    for (int i = 0; page.size() < bytes; ++i) {
        const std::string n = std::to_string(i % 400);
        page += "<p class=\"P" + n + "\" style=\"margin-bottom: 0.11in; line-height: 108%\"><span style=\"font-family:"
                "Calibri;font-size:11\">Paragraph " + std::to_string(i) +
                " of the lecture notes, with the student&#8217;s own words &amp; a few "
                "<b>bold</b> and <i>italic</i> runs.</span><!-- kept as written --></p>\n";
        if (i % 20 == 0) {
            page += "<table width=\"100%\" cellpadding=\"4\" cellspacing=\"0\"><tr valign=\"top\">"
                    "<td width=\"50%\" class=\"C" + n + "\" style=\"border: 1 solid #000000; padding: 0.04in\">"
                    "<p>Cell a</p></td><td width=\"50%\" style=\"border:1 solid #000000\"><p>Cell b</p></td></tr></table>\n";
        }
        if (i % 60 == 0) {
            page += "<p><img src=\"Attachment2.png\" name=\"Image" + n +
                    "\" align=\"left\" width=\"200\" height=\"100\" border=\"0\"/><a href=\"#s" + n + "\">see</a></p>\n";
        }
    }
    return page + "</body></html>";
}

MapAttachments make_files() {
    MapAttachments files;
    files.add("Attachment1.css", make_sheet(512 * 1024));
    files.add("Attachment2.png", std::string(2048, '\x89'));
    return files;
}

std::string clean_page(const std::string& page, const Attachments& files) {
    Inliner inliner(files, ATTACHMENT_LIMIT);
    const Parsed parsed = parse(page, inliner);
    const std::string styles = cleaned_styles(parsed.styles, inliner);
    const std::string attrs = attrs_html("body", parsed.body_attrs(), inliner);
    return emit_page(styles, DOCUMENT_BASE, attrs, parsed.tokens, parsed.body, inliner, page.size());
}

void clean_document(benchmark::State& st) {
    const MapAttachments files = make_files();
    const std::string page = make_document(5 * MIB);
    const std::size_t bytes = page.size() + files.read("Attachment1.css")->size();
    for (auto _ : st) benchmark::DoNotOptimize(clean_page(page, files));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
}

// The floor: the same bytes copied once and scanned once for "<".
void copy_and_scan(benchmark::State& st) {
    const MapAttachments files = make_files();
    const std::string page = make_document(5 * MIB);
    const std::string sheet = *files.read("Attachment1.css");
    for (auto _ : st) {
        std::string copy = page + sheet;
        benchmark::DoNotOptimize(std::count(copy.begin(), copy.end(), '<'));
        benchmark::DoNotOptimize(copy);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * (page.size() + sheet.size())));
}

std::string repeat_to(std::string_view head, std::string_view unit, std::size_t bytes) {
    std::string out(head);
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

void hostile(benchmark::State& st) {
    const MapAttachments files = make_files();
    std::string page;
    switch (st.range(0)) {
        case 0: page = repeat_to("", "<div>", 32 * MIB); st.SetLabel("32 MiB of nested div"); break;
        case 1: page = repeat_to("", "<object>", 32 * MIB); st.SetLabel("32 MiB of nested object"); break;
        case 2: page = repeat_to("<p", " a=&amp; onclick=x", 32 * MIB); st.SetLabel("one tag, 32 MiB of attributes"); break;
        case 3: page = repeat_to("<style>", "p{width:1;background:url(//e.org/x)}u\\72l(x) \"http://e\" @import x;", 32 * MIB);
                st.SetLabel("a 32 MiB style sheet"); break;
        default: page = repeat_to("", "<a href=#x>x</a>&amp", 32 * MIB); st.SetLabel("32 MiB of repeated tags"); break;
    }
    for (auto _ : st) benchmark::DoNotOptimize(clean_page(page, files));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * page.size()));
}

BENCHMARK(clean_document)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(copy_and_scan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(hostile)->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so that the two first can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto clean = reporter.rates.find("clean_document/min_time:2.000");
    const auto floor = reporter.rates.find("copy_and_scan/min_time:2.000");
    if (clean != reporter.rates.end() && floor != reporter.rates.end() && clean->second > 0) {
        std::printf("cleaning: %.1f MiB/s; copy and scan of the same bytes: %.1f MiB/s; cleaning takes %.1f times as long\n",
                    clean->second / MIB, floor->second / MIB, floor->second / clean->second);
    }
    benchmark::Shutdown();
    return 0;
}
